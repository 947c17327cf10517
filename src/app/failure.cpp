#include "failure.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set where standard error is the output: nothing more goes there.
bool standard_error_closed_to_words = false;
// Set where standard output is the output: nothing goes there at all.
bool standard_output_closed_to_words = false;

// On one terminal, or both into one file, the message shows once.
bool standard_error_is_apart()
{
    if (standard_error_closed_to_words)
        return false;
    if (standard_output_closed_to_words)
        return true;
    struct stat out = {}, err = {};
    if (fstat(2, &err) != 0)
        return false;
    return fstat(1, &out) != 0 || out.st_dev != err.st_dev || out.st_ino != err.st_ino;
}

// `file` is the one that descriptor `fd` writes, and not a character device
// (a terminal, /dev/null), which any number of streams share without harm.
bool written_by(const struct stat& file, int fd)
{
    struct stat stream = {};
    return !S_ISCHR(file.st_mode) && fstat(fd, &stream) == 0 && file.st_dev == stream.st_dev &&
           file.st_ino == stream.st_ino;
}

// How the console frames a message; the copy on standard error has none.
struct message_frame {
    const char* before;
    const char* after;
};
constexpr message_frame run_frame{"\n", "; The process will terminate\n"};
constexpr message_frame first_line_frame{"", "; The process will terminate\n"};

// The words, and the reason where the console's words leave it out. A copy
// cut by the buffer may end inside a path: no line break closes it but ours.
void copy_to_standard_error(std::string_view message, bool cut, int error)
{
    while (cut && !message.empty() && message.back() == '\n')
        message.remove_suffix(1);
    std::fprintf(stderr, "tessarine: %.*s", static_cast<int>(message.size()), message.data());
    if (error != 0)
        std::fprintf(stderr, " (%s)", system_reason(error));
    std::fputs("\n", stderr);
}

[[noreturn]] void end_with(const message_frame& frame, int error, const char* format, va_list arguments)
{
    // Framed, the words fit the buffer as they always did: its size less
    // what comes before them.
    static char message[16384];
    std::size_t room = sizeof message - std::strlen(frame.before);
    va_list again;
    va_copy(again, arguments);
    int length = std::vsnprintf(message, room, format, arguments);
    bool cut = length >= static_cast<int>(room);
    if (!standard_output_closed_to_words) {
        std::fputs(frame.before, stdout);
        // A message longer than the buffer (a path of thousands of
        // characters) is printed whole from its format; the copy is cut.
        if (cut)
            std::vprintf(format, again);
        else if (length > 0)
            std::fputs(message, stdout);
        std::fputs(frame.after, stdout);
        std::fflush(stdout);
    }
    va_end(again);
    if (length >= 0 && standard_error_is_apart())
        copy_to_standard_error(message, cut, error);
    _exit(1);
}

// Written by the handler with write(2) alone: composed before any signal
// can come.
char interruption_note[8192];
std::size_t interruption_note_length = 0;
// The output that holds a beginning of the result, once it does, and what a
// resume of it can do.
const char* resumable_output = nullptr;
char resume_words[4096];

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
    struct stat output = {};
    if (stat(output_path, &output) == 0 && written_by(output, 2))
        close_standard_error_to_words();
}

void close_standard_error_to_words() { standard_error_closed_to_words = true; }

void refuse_if_standard_output_is(const char* output_path)
{
    struct stat output = {};
    if (stat(output_path, &output) != 0 || !written_by(output, 1))
        return;
    standard_output_closed_to_words = true;
    terminate_on_first_line("The output file %s is the program's standard output, where its messages go", output_path);
}

int take_standard_output_for_result_or_refuse(bool closed_at_start)
{
    struct stat out = {};
    if (fstat(1, &out) == 0 && written_by(out, 2)) {
        standard_output_closed_to_words = true;
        close_standard_error_to_words();
        terminate_on_first_line("The output file - is the program's standard error, where its failures and notes go");
    }
    int result = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (result < 0 || dup2(2, 1) < 0)
        terminate_on_first_line("Standard output could not be kept for the result (%s)", system_reason(errno));
    if (closed_at_start)
        terminate_on_first_line("The output file - is standard output, which is closed: the result would be lost");
    return result;
}

void say_standard_output_lost(int error, const char* what_then)
{
    std::fputs("tessarine: standard output could not be written", stderr);
    if (error != 0)
        std::fprintf(stderr, " (%s)", system_reason(error));
    std::fprintf(stderr, "%s\n", what_then);
}

void say_usage_shown()
{
    std::fflush(stdout);
    if (standard_error_is_apart())
        std::fputs("tessarine: Missed arguments; tessarine --help and man tessarine say how to run it\n", stderr);
}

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

void say_usage_error(const char* format, ...)
{
    static char message[4096];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    std::printf("%s\n", message);
    std::fflush(stdout);
    if (standard_error_is_apart())
        std::fprintf(stderr, "tessarine: %s\n", message);
}

// What a resume of the output can do, as the note and the failed write say
// it after the words that the output holds the beginning of the result.
static void compose_resume_words(const char* input_path, resume_obstacle obstacle)
{
    if (obstacle == resume_obstacle::none)
        std::snprintf(resume_words, sizeof resume_words, ": the same command, answered r, resumes it");
    else if (obstacle == resume_obstacle::input_size_unknown)
        std::snprintf(resume_words, sizeof resume_words,
                      ", but the size of the input file %s cannot be known ahead, so it cannot be resumed: the run "
                      "must start afresh",
                      input_path);
    else
        std::snprintf(resume_words, sizeof resume_words,
                      ", but it cannot be read back to be checked, so it cannot be resumed: the run must start afresh");
}

void note_interruptions(const char* output_path, const char* input_path, resume_obstacle obstacle)
{
    compose_resume_words(input_path, obstacle);
    int length = std::snprintf(interruption_note, sizeof interruption_note,
                               "tessarine: stopped; the output file %s holds the beginning of the result%s\n",
                               output_path, resume_words);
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
    end_with(run_frame, 0, format, arguments);
}

void terminate_on_first_line(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    end_with(first_line_frame, 0, format, arguments);
}

const char* system_reason(int error) { return std::strerror(error); }

[[noreturn]] static void terminate_run_noting(int error, const char* format, ...) __attribute__((format(printf, 2, 3)));

static void terminate_run_noting(int error, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    end_with(run_frame, error, format, arguments);
}

void terminate_open_error(const char* path, int error)
{
    // Not a fault of the file: the process may hold no more descriptors, or
    // the system no more open files.
    if (error == EMFILE || error == ENFILE)
        terminate_run_noting(error, "The file %s could not be opened: too many files are open", path);
    terminate_run_noting(error, "The file %s does not exist or not accessible", path);
}

void terminate_read_error(const char* path, int error)
{
    terminate_run("The file %s could not be read (%s)", path, system_reason(error));
}

// A write to an output that holds a beginning of the result (a full disk, a
// file-size limit) leaves it resumable once the cause is gone, where a
// resume can work at all.
void terminate_write_error(const char* path, int error)
{
    if (resumable_output != nullptr && std::strcmp(path, resumable_output) == 0)
        terminate_run("The file %s could not be written (%s); it holds the beginning of the result%s", path,
                      system_reason(error), resume_words);
    terminate_run("The file %s could not be written (%s)", path, system_reason(error));
}
