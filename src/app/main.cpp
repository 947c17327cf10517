// Arguments, summary and completion lines; the run itself is run_cipher's.
#include "../cipher/block_cipher.h"
#include "failure.h"
#include "file_access.h"
#include "new_key.h"
#include "run_cipher.h"
#include "run_limits.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const char* const usage_lines[] = {
    "       Tessarine " TESSARINE_VERSION "\n",
    "Program parameters :",
    "1- C/D =ciphering/deciphering",
    "2- key file absolute path and name",
    "3- input file absolute path and name",
    "4- output file absolute path and name",
    "5- (Optional) p=progress % \n",
    "Example : C c:\\key.txt c:\\text.txt c:\\text.cod = ciphering text.txt into text.cod using key file c:\\key.txt",
    "Example : D c:\\key.txt d:\\text.cod c:\\text.txt = deciphering text.cod into text.txt using key file c:\\key.txt",
    "Missed arguments",
};

// Started with standard input, output or error closed, the program would
// hand that descriptor to the first file it opens, and its messages would
// be written into the enciphered file. /dev/null keeps the places taken.
void keep_standard_descriptors_open_or_terminate()
{
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd)
            terminate_open_error("/dev/null", errno);
}

// The key is in this process's memory from the first block to the last: a
// core file (Ctrl+\, a crash) would hold it, and so would one that a
// handler such as systemd-coredump takes, whatever the limit says. Nor may
// another process of the user read that memory through /proc or ptrace.
void keep_out_of_core_files_or_terminate()
{
    rlimit none{0, 0};
    if (setrlimit(RLIMIT_CORE, &none) != 0 || prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        terminate_on_first_line("The process could not be kept from dumping core (%s)", system_reason(errno));
}

const char* const help_text = "Usage: tessarine MODE KEYFILE INPUT OUTPUT [p]\n"
                              "       tessarine --new-key FILE [SIZE]\n"
                              "Enciphers (MODE C or c) or deciphers (any other MODE) INPUT into OUTPUT with\n"
                              "the block cipher that KEYFILE fixes: its size modulo 1025 is the block size\n"
                              "(0 counts as 1024), its first block-size bytes are the key.\n"
                              "INPUT - reads standard input; OUTPUT - writes the result alone on standard\n"
                              "output, and every message to standard error (a file named - is ./-).\n"
                              "\n"
                              "  p              a fifth argument that begins with a lower-case p shows the\n"
                              "                 percentage done, on row 22 of the terminal\n"
                              "  --new-key FILE [SIZE]\n"
                              "                 write SIZE random bytes (3 to 1024, 1024 if not given) to\n"
                              "                 the new file FILE, readable by its owner alone: a key file\n"
                              "                 for block size SIZE that enciphering accepts\n"
                              "  -h, --help     show this help and exit\n"
                              "  -V, --version  show the version and exit\n"
                              "\n"
                              "When OUTPUT exists, one character is read from standard input:\n"
                              "  c  cancel: nothing is changed\n"
                              "  r  resume an output that a stopped run left unfinished\n"
                              "  anything else (o, and also R, C, n, y) overwrites it\n"
                              "\n"
                              "Exit status: 0 completed or cancelled, 1 failed or refused, 2 usage shown.\n"
                              "This is not secure encryption; see SECURITY in the manual: man tessarine\n";

// The version, and the matrix forms that runs take on this processor under
// TESSARINE_ISA, by block size.
void print_version()
{
    std::puts("tessarine " TESSARINE_VERSION);
    form_range ranges[16];
    int count = run_form_ranges(ranges, 16);
    std::fputs("forms:", stdout);
    for (int i = 0; i < count; i++) {
        std::printf("%s %s at %s%d", i > 0 ? "," : "", ranges[i].name, i > 0 ? "" : "block sizes ", ranges[i].smallest);
        if (ranges[i].largest > ranges[i].smallest)
            std::printf("-%d", ranges[i].largest);
    }
    std::fputs("\n", stdout);
}

// TESSARINE_ISA, where it is set, caps the instruction sets of the
// transform; a value that this build does not know is a usage error.
bool instruction_sets_capped()
{
    const char* cap = std::getenv("TESSARINE_ISA");
    if (cap == nullptr || cap_instruction_sets(cap))
        return true;
    say_usage_error("TESSARINE_ISA=%s is not an instruction set that tessarine knows: it takes one of %s", cap,
                    instruction_set_list());
    return false;
}

// Asked for alone, help and version are printed as they are, without the
// screen being cleared; any other short argument list gets the usage.
bool answered_alone(int argc, char** argv)
{
    if (argc != 2)
        return false;
    const char* word = argv[1];
    if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0)
        return std::fputs(help_text, stdout), true;
    if (std::strcmp(word, "--version") == 0 || std::strcmp(word, "-V") == 0)
        return print_version(), true;
    return false;
}

// What was asked for is what standard output shows: where that could not be
// written, standard error says so, and the status is 1.
int answered_status()
{
    if (std::fflush(stdout) == 0)
        return 0;
    say_standard_output_lost(errno, "");
    return 1;
}

const char* const new_key_usage = "Usage: tessarine --new-key FILE [SIZE]\n"
                                  "SIZE is the number of random bytes, 3 to 1024; 1024 if not given.\n";

// SIZE in plain decimal digits, within the bounds; -1 for anything else.
int parse_key_size(const char* word)
{
    std::size_t length = std::strlen(word);
    if (length == 0 || length > 4 || std::strspn(word, "0123456789") != length)
        return -1;
    int size = std::atoi(word);
    return size >= smallest_new_key && size <= max_block_size ? size : -1;
}

// --new-key FILE [SIZE], alone: 0 with the key made, 2 with the usage for
// any other arguments after it.
int new_key_command_or_terminate(int argc, char** argv)
{
    int size = argc == 4 ? parse_key_size(argv[3]) : max_block_size;
    if ((argc != 3 && argc != 4) || size < 0 || argv[2][0] == '\0') {
        std::fputs(new_key_usage, stdout);
        return 2;
    }
    make_new_key_or_terminate(argv[2], size);
    if (std::fflush(stdout) == 0)
        return 0;
    std::fprintf(stderr,
                 "tessarine: standard output could not be written (%s); the key file %s was made all the same\n",
                 system_reason(errno), argv[2]);
    return 1;
}

bool enciphers(char mode_letter) { return mode_letter == 'c' || mode_letter == 'C'; }

// The mode letter's first character decides the direction, the fifth
// argument's first character whether progress is shown; every other
// character of them is ignored, as are arguments after the fifth.
run_request parse_request(char** argv, int argc)
{
    return {enciphers(argv[1][0]), argc > 5 && argv[5][0] == 'p', argv[2], argv[3], argv[4], -1};
}

// Before a word is printed, the words are sent where they cannot land in the
// result: OUTPUT - takes standard output for the result alone, and an output
// that is standard output or standard error is found by its name.
void keep_words_out_of_result(run_request& request, bool standard_output_closed)
{
    if (names_standard_stream(request.output_path)) {
        request.standard_output = take_standard_output_for_result_or_refuse(standard_output_closed);
        return;
    }
    keep_standard_error_out_of(request.output_path);
    refuse_if_standard_output_is(request.output_path);
}

// Arguments that are taken, but perhaps not as meant.
void warn_about_arguments(char** argv, int argc, const run_request& request)
{
    const char* mode = argv[1];
    bool plain_letter = std::strlen(mode) == 1 && std::strchr("CcDd", mode[0]) != nullptr;
    if (!plain_letter && request.encipher)
        warn("MODE \"%s\" enciphers: only its first letter counts", mode);
    else if (!plain_letter)
        warn("MODE \"%s\" deciphers: only C or c enciphers", mode);
    if (argc > 5 && !request.show_progress)
        warn("the fifth argument \"%s\" shows no progress: only one that begins with a lower-case p does", argv[5]);
}

// The first words of every run and of the usage.
void clear_screen()
{
    std::printf("%s", "\x1b[2J");
    std::printf("%s", "\x1b[0;0f");
}

void print_summary(const run_request& request)
{
    std::printf("%s", "\n....................");
    std::printf("%s", request.encipher ? "\nCiphering" : "\nDeciphering");
    std::printf("%s %s", "\nkey file = ", request.key_path);
    std::printf("%s %s", "\ninput file = ", request.input_path);
    std::printf("%s %s", "\noutput file = ", request.output_path);
    std::printf("%s", "\n....................");
    std::printf("%s", "\nCtrl+C to stop\n");
}

// The result of a run is its output file. Standard output closed by its
// reader (`... p | head`) ends the display, not the run; an output that is
// a pipe whose reader left fails as a write error, with its message.
bool printed_or_unread() { return std::fflush(stdout) == 0 || errno == EPIPE; }

// The answer c changes nothing, whatever became of the words: where
// standard output could not be written (the question's own flush may have
// met that, and left only the stream's error behind), standard error says
// that much.
int cancelled_status()
{
    bool printed = printed_or_unread();
    int error = printed ? 0 : errno;
    if (std::ferror(stdout) != 0 || !printed)
        say_standard_output_lost(error, "; the run was cancelled: nothing was changed");
    return printed ? 0 : 1;
}

// The completion line is the last word a run prints: where it could not be
// written (a full disk, a descriptor not open for writing), standard error
// says that the result is there all the same. The status stays 1, as for
// any file that could not be written.
int completion_status(const run_request& request)
{
    if (printed_or_unread())
        return 0;
    std::fprintf(stderr,
                 "tessarine: standard output could not be written (%s); the run completed all the same: the output "
                 "file %s holds the whole result\n",
                 system_reason(errno), request.output_path);
    return 1;
}

// A run's words go where they cannot reach its result before any is
// printed, the refusals of a cap or of limits among them: OUTPUT may be
// standard output.
int run_command(int argc, char** argv, bool standard_input_closed, bool standard_output_closed)
{
    run_request request = parse_request(argv, argc);
    keep_words_out_of_result(request, standard_output_closed);
    // Descriptor 0 is kept open on /dev/null: read, it would give an empty
    // input and a run said to be completed.
    if (standard_input_closed && names_standard_stream(request.input_path))
        terminate_on_first_line("The input file - is standard input, which is closed: there is nothing to read");
    if (!instruction_sets_capped())
        return 2;
    refuse_if_limits_too_low();
    clear_screen();
    print_summary(request);
    warn_about_arguments(argv, argc, request);
    if (run_cipher_or_terminate(request) == run_outcome::cancelled)
        return cancelled_status();

    std::printf("%s \n", "\n");
    std::printf("%s \n", request.encipher ? "Ciphering completed" : "Deciphering completed");
    return completion_status(request);
}

} // namespace

int main(int argc, char** argv)
{
    bool standard_input_closed = fcntl(0, F_GETFD) == -1;
    bool standard_output_closed = fcntl(1, F_GETFD) == -1;
    keep_standard_descriptors_open_or_terminate();
    keep_out_of_core_files_or_terminate();
    std::signal(SIGPIPE, SIG_IGN);
    // A write past the file-size limit (ulimit -f) fails with EFBIG, which
    // the run reports, instead of killing the process without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    bool is_new_key = argc > 1 && std::strcmp(argv[1], "--new-key") == 0;
    if (argc >= 5 && !is_new_key)
        return run_command(argc, argv, standard_input_closed, standard_output_closed);
    if (!instruction_sets_capped())
        return 2;
    if (answered_alone(argc, argv))
        return answered_status();
    refuse_if_limits_too_low();
    if (is_new_key)
        return new_key_command_or_terminate(argc, argv);
    clear_screen();
    for (const char* line : usage_lines)
        std::printf("%s \n", line);
    say_usage_shown();
    return 2;
}
