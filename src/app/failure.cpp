#include "failure.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

void terminate_run(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fflush(stdout);
    _exit(1);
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
