#include "failure.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set where standard error is the output: nothing more goes there.
bool standard_error_closed_to_words = false;

// On one terminal, or both into one file, the message shows once.
bool standard_error_is_apart()
{
    if (standard_error_closed_to_words)
        return false;
    struct stat out = {}, err = {};
    if (fstat(2, &err) != 0)
        return false;
    return fstat(1, &out) != 0 || out.st_dev != err.st_dev || out.st_ino != err.st_ino;
}

// The words of a message without the line breaks and the closing phrase
// that the console shows around them, and with the reason where there is
// one that the message does not already give.
void copy_to_standard_error(std::string_view message, int error)
{
    constexpr std::string_view closing = "; The process will terminate\n";
    while (!message.empty() && message.front() == '\n')
        message.remove_prefix(1);
    if (message.ends_with(closing))
        message.remove_suffix(closing.size());
    while (!message.empty() && message.back() == '\n')
        message.remove_suffix(1);
    std::fprintf(stderr, "tessarine: %.*s", static_cast<int>(message.size()), message.data());
    if (error != 0)
        std::fprintf(stderr, " (%s)", std::strerror(error));
    std::fputs("\n", stderr);
}

[[noreturn]] void end_with(int error, const char* format, va_list arguments)
{
    static char message[16384];
    va_list again;
    va_copy(again, arguments);
    int length = std::vsnprintf(message, sizeof message, format, arguments);
    // A message longer than the buffer (a path of thousands of characters)
    // is printed whole from its format; the copy is cut.
    if (length >= static_cast<int>(sizeof message))
        std::vprintf(format, again);
    else
        std::fputs(message, stdout);
    va_end(again);
    std::fflush(stdout);
    if (length > 0 && standard_error_is_apart())
        copy_to_standard_error(message, error);
    _exit(1);
}

// Written by the handler with write(2) alone: composed before any signal
// can come.
char interruption_note[8192];
std::size_t interruption_note_length = 0;
// The output that holds a beginning of the result, once it does.
const char* resumable_output = nullptr;

void on_interruption(int signal)
{
    // The disposition was reset as the signal came (SA_RESETHAND).
    if (write(2, interruption_note, interruption_note_length) < 0) {
        // Nothing more can be said.
    }
    raise(signal);
}

} // namespace

void keep_standard_error_out_of(const char* output_path)
{
    struct stat output = {}, err = {};
    if (stat(output_path, &output) == 0 && fstat(2, &err) == 0 && !S_ISCHR(output.st_mode) &&
        output.st_dev == err.st_dev && output.st_ino == err.st_ino)
        close_standard_error_to_words();
}

void close_standard_error_to_words() { standard_error_closed_to_words = true; }

void warn(const char* format, ...)
{
    std::fflush(stdout);
    if (standard_error_closed_to_words)
        return;
    std::fputs("tessarine: warning: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputs("\n", stderr);
}

void note_interruptions(const char* output_path)
{
    int length = std::snprintf(interruption_note, sizeof interruption_note,
                               "tessarine: stopped; the output file %s holds the beginning of the result: the same "
                               "command, answered r, resumes it\n",
                               output_path);
    resumable_output = output_path;
    if (length <= 0 || length >= static_cast<int>(sizeof interruption_note))
        return;
    interruption_note_length = static_cast<std::size_t>(length);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action = {}, before = {};
        action.sa_handler = on_interruption;
        action.sa_flags = static_cast<int>(SA_RESETHAND);
        sigemptyset(&action.sa_mask);
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
}

void terminate_run(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    end_with(0, format, arguments);
}

[[noreturn]] static void terminate_run_for(int error, const char* format, ...) __attribute__((format(printf, 2, 3)));

static void terminate_run_for(int error, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    end_with(error, format, arguments);
}

void report_missing_file(const char* path, int error)
{
    terminate_run_for(error, "\nThe file %s does not exist or not accessible; The process will terminate\n", path);
}

void report_read_error(const char* path, int error)
{
    terminate_run("\nThe file %s could not be read (%s); The process will terminate\n", path, std::strerror(error));
}

// A write to an output that holds a beginning of the result (a full disk, a
// file-size limit) leaves it resumable once the cause is gone.
void report_write_error(const char* path, int error)
{
    if (resumable_output != nullptr && std::strcmp(path, resumable_output) == 0)
        terminate_run("\nThe file %s could not be written (%s); it holds the beginning of the result: the same "
                      "command, answered r, resumes it; The process will terminate\n",
                      path, std::strerror(error));
    terminate_run("\nThe file %s could not be written (%s); The process will terminate\n", path, std::strerror(error));
}
