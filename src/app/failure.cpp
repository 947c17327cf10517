#include "failure.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {
void (*before_termination)() = nullptr;
}

void set_before_termination(void (*hook)()) { before_termination = hook; }

void terminate_run(const char* format, ...)
{
    // Cleared first: a failure inside the hook ends the run by itself.
    if (auto hook = std::exchange(before_termination, nullptr))
        hook();
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::exit(1);
}

void report_missing_file(const char* path)
{
    terminate_run("\nThe file %s does not exist or not accessible; The process will terminate\n", path);
}

void report_read_error(const char* path, int error)
{
    terminate_run("\nThe file %s could not be read (%s); The process will terminate\n", path, std::strerror(error));
}

void report_write_error(const char* path, int error)
{
    terminate_run("\nThe file %s could not be written (%s); The process will terminate\n", path, std::strerror(error));
}
