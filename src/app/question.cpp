#include "question.h"

#include "failure.h"
#include "file_access.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Standard input that another program left without blocking reads as
// nothing yet, not as its end: the answer is waited for.
bool answer_comes(int fd)
{
    pollfd ready{fd, POLLIN, 0};
    int got;
    do
        got = poll(&ready, 1, -1);
    while (got < 0 && errno == EINTR);
    return got > 0;
}

// The byte that the terminal on standard input takes for an interrupt
// (Ctrl+C as a rule), or -1 where there is none. A terminal left in raw
// mode (stty raw, a program that crashed) hands it over as a byte instead of
// a signal, and it must still cancel.
int interrupt_byte()
{
    termios settings = {};
    if (tcgetattr(0, &settings) != 0 || settings.c_cc[VINTR] == _POSIX_VDISABLE)
        return -1;
    return settings.c_cc[VINTR];
}

// One character after white space, read a byte at a time straight from the
// descriptor: whatever follows the answer stays in standard input. On a
// terminal the answer is a line, and the rest of it is read too: left
// unread, the shell would run it as a command. A carriage return ends the
// line as a line feed does (Enter sends it in raw mode), and the terminal's
// interrupt byte cancels wherever it comes.
int read_answer()
{
    std::fflush(stdout);
    bool whole_line = isatty(0);
    int interrupt = whole_line ? interrupt_byte() : -1;
    int answer = EOF;
    for (;;) {
        unsigned char byte;
        ssize_t got = read(0, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && answer_comes(0))
            continue;
        if (got <= 0)
            return answer;
        if (byte == interrupt)
            return 'c';
        if (answer == EOF && !std::isspace(byte))
            answer = byte;
        if (answer != EOF && (!whole_line || byte == '\n' || byte == '\r'))
            return answer;
    }
}

} // namespace

void refuse_if_answer_from_input(const open_file& input, const char* output_path)
{
    struct stat standard_input = {};
    if (fstat(0, &standard_input) == 0 && same_file(standard_input, input.opened))
        terminate_run("The output file %s exists, and the answer to the question would be read from the input file %s "
                      "itself, which is also standard input; nothing was changed",
                      output_path, input.path);
}

void refuse_if_answer_from_output(const open_file& output)
{
    struct stat standard_input = {};
    if (fstat(0, &standard_input) == 0 && same_file(standard_input, output.opened))
        terminate_run("The output file %s exists, and the answer to the question would be read from the output file "
                      "itself, which is also standard input; nothing was changed",
                      output.path);
}

existing_output_choice ask_about_output_or_terminate(const char* output_path)
{
    std::printf("Output file already exists , do you want to overwrite, resume or cancel ?[o,r,c]:");
    int answer = read_answer();
    if (answer == EOF)
        terminate_run("No answer was given; the output file %s is left as it was", output_path);
    if (answer == 'c')
        return existing_output_choice::cancel;
    return answer == 'r' ? existing_output_choice::resume : existing_output_choice::overwrite;
}
