// Helpers for the tests: random bytes, files in a scratch folder, and one way
// to run the built program, feed it and read what it prints.
#pragma once

#include "block_cipher.h"
#include "reference_cipher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <sys/types.h>
#include <time.h>
#include <vector>

namespace fs = std::filesystem;

inline bytes random_bytes(std::size_t count, std::uint32_t seed)
{
    std::mt19937 generator(seed);
    bytes out(count);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(generator());
    return out;
}

// FNV-1a, 64 bits: a short stand-in for a file's bytes in a test, enough to
// tell any change of them.
inline std::uint64_t digest(const bytes& content)
{
    std::uint64_t h = 0xcbf29ce484222325u;
    for (std::uint8_t b : content)
        h = (h ^ b) * 0x100000001b3u;
    return h;
}

// Block sizes, keys and inputs whose output was recorded as digests, as
// enciphered files written before hold it: every form and every run must
// give these bytes again. Key file and input are random_bytes of these seeds,
// the input 600 blocks, enciphered or taken as a ciphertext and deciphered.
struct recorded_output {
    std::size_t n;
    std::uint32_t key_seed, input_seed;
    std::uint64_t enciphered, deciphered;
};
inline constexpr recorded_output recorded_outputs[] = {
    {16, 113, 21, 0xab5e148b75821f84u, 0xee9bf34ff61bc5f5u},
    {1000, 7001, 1005, 0x75d3a4e1890fdd14u, 0x63936fcea2c88c1bu},
    {1024, 7169, 1029, 0xc9b2f0f71906d3cau, 0xa7cac6e008fd0848u},
};
constexpr std::size_t recorded_blocks = 600;

// The reference's count of copied bits against the program's own limit.
inline bool reference_copies_too_much(const bytes& key_file)
{
    return reference_copied_bits(key_file) > most_bits_copied(reference_schedule(key_file).n);
}

// A random key of this size that mixes bytes and copies few bits, so that
// enciphering with it is not refused (block sizes 3 and up). Random keys of
// 64 bytes and more never copy enough to be refused, and are not measured.
bytes mixing_key(std::size_t size, std::uint32_t seed);

bytes read_file(const fs::path& path);
// Until the clock that stamps files is past `t`: a change made then is
// stamped later than `t`, however coarsely the file system keeps time.
void wait_for_the_clock_past(const timespec& t);
// Written once the file system's clock has passed whatever the test changed
// before, and returns once it has passed the file's change time: whatever
// is written next, by the test or by a run, is stamped later, as a user's
// files written one after another are. A resume refuses an input whose
// change time is not before the output's last write.
void write_file(const fs::path& path, const bytes& content);
inline void write_file(const fs::path& path, const std::string& text)
{
    write_file(path, bytes(text.begin(), text.end()));
}

struct program_result {
    std::string out;
    int status;      // exit status, or 128 + signal
    std::string err; // standard error
};

// A user the run is made as, with one group and no other.
struct user_ids {
    uid_t uid;
    gid_t gid;
};

struct start_options {
    bool close_stdin = false;
    bool close_stdout = false;
    const char* stdout_file = nullptr; // standard output into this file instead of a pipe
    const char* stdin_file = nullptr;  // standard input from this file instead of a pipe
    bool one_core = false;             // the program may run on one core only, as on a machine with one
    // Run as a user without privileges (nobody, when the tests run as
    // root), so that permission bits apply to it; the folder is handed over,
    // and the program run is a copy of it that this user may reach. A test
    // that asks for it skips first where why_not_another_user() says.
    bool unprivileged = false;
    // Run as this user instead (the tests must run as root), from the same
    // copy of the program; the folder is left as it is.
    std::optional<user_ids> as_user = std::nullopt;
    // No thread can be started: each would need a stack larger than memory
    // (a stack limit of 1 TiB, which the first thread only grows into).
    bool no_threads = false;
    // Every heap request below a KiB fails: a thread's state cannot be had.
    bool no_small_memory = false;
    const char* created_first = nullptr; // put at the output's path as the program creates it
    bool errors_to_output = false;       // standard error the same file as standard output
    // Writes past this many bytes of a file fail with EFBIG (0: no limit).
    unsigned long file_size_limit = 0;
    // With file_size_limit: SIGXFSZ as a shell leaves it, which kills.
    bool size_limit_signals = false;
    // Standard error appended to this file instead of a pipe (2>>FILE).
    const char* stderr_file = nullptr;
    bool stdout_full = false;    // standard output is /dev/full
    bool stdout_appends = false; // with stdout_file: appended to (>>FILE), not emptied first
    // Standard output a pipe whose reader left before the start: every
    // write to it fails (EPIPE).
    bool stdout_unread = false;
    // Standard error holds the program's words (OUTPUT -, or a failure said
    // there alone): the test reads it itself.
    bool words_on_standard_error = false;
    bool stdin_nonblocking = false; // its standard input pipe reads without blocking
    bool core_dumps = false;        // core files as large as the hard limit allows
    // A limit on the stack's size, in KiB (ulimit -s; 0: as the tests run).
    unsigned long stack_kib = 0;
    // A limit on open files (ulimit -n; 0: as the tests run), with nothing
    // open but standard input, output and error.
    unsigned open_files = 0;
    // Processor time past this many seconds ends the run by SIGXCPU (0: no
    // limit): a bound on the work a run does that a loaded machine, which
    // only stretches the wall clock, cannot break.
    unsigned cpu_seconds = 0;
    // TESSARINE_ISA, the cap on the instruction sets of the transform;
    // otherwise as the tests were started.
    const char* instruction_sets = nullptr;
    // All that standard input holds, in a pipe filled and closed before the
    // program starts: a run refused before it reads finds it there, and
    // nothing is written to a program that may have left. At most what a
    // pipe holds (a MiB); more goes through stdin_file.
    std::optional<std::string> given = std::nullopt;
};

// A run of the program that a test steers: its standard input stays open
// until the test closes it (unless it was given whole), and its standard
// output is read as the test asks. Every message goes to standard output; standard error holds only
// the copy of a failure's message and the note of a run stopped by a
// signal, which finish checks against what was printed.
struct started_run {
    pid_t pid;
    int input = -1;  // its standard input, -1 once closed
    int output = -1; // its standard output, -1 when that is not a pipe
    int errors = -1;
    std::string printed;
    std::string stdout_file; // where standard output went instead of a pipe
    // Standard error is a pipe of its own, and finish checks it against
    // what was printed; where it is not (stderr_file, stdout_full, errors
    // to output), the test reads what it holds itself.
    bool errors_apart;
};

// Why a run cannot be another user's here (empty where it can): as root,
// that user must be able to enter the temporary folder.
std::string why_not_another_user();

started_run start_tessarine(const std::vector<std::string>& args, const fs::path& folder,
                            const start_options& options = {});
// Writes to a run that waits for it, held at its question: a run that may
// be refused before it reads gets its standard input as start_options::given.
void give(started_run& run, const std::string& text);
// Reads what it prints until `text` has appeared.
void read_until(started_run& run, const std::string& text);
// Holds the run at its question: it waits there for the answer the test has not given.
void hold_at_question(started_run& run);
// Holds the run part way through its input: with progress shown and nothing
// read of it, the run stops when its standard output is full. The input must
// be large enough to fill it (a few MiB at block size 16).
void hold_mid_run(started_run& run);
// Holds a run that reads standard input, not given whole, once it has read
// all that the test gave it: it waits for more.
void hold_on_input(started_run& run);
// What standard error may hold after a run that printed `out` and ended
// with `status`: warnings, then the copy of its failure message, with the
// system's reason where the copy gives one, or the note of a run stopped by
// a signal.
std::string without_warnings(const std::string& err);
void expect_standard_error(const std::string& err, const std::string& out, int status);
// The note of a run stopped by SIGINT, SIGTERM or SIGHUP.
std::string interruption_note(const std::string& output);
// Closes its standard input, reads the rest of what it prints and waits.
program_result finish(started_run& run);

// A run whose controlling terminal and standard input are a pseudo-terminal
// in canonical mode, without echo or output processing: the screen holds
// exactly what the program printed there. `typed` is typed once the
// question shows, or at once when there is none to wait for.
struct terminal_run {
    std::string screen;  // what reached the terminal
    std::string printed; // standard output, when that was a pipe
    int status;
    int unread; // bytes typed that the program left in the terminal's queue
};
// With `raw_interrupt`, the terminal is in raw mode (stty raw, as a program
// that crashed may leave it), its interrupt character that byte: Enter
// sends a carriage return, and the interrupt character is only a byte.
terminal_run run_on_terminal(const std::vector<std::string>& args, const fs::path& folder, const std::string& typed,
                             bool stdout_to_pipe = false, std::optional<unsigned char> raw_interrupt = std::nullopt);

// The program runs natively and uninstrumented: its threads are its own,
// made by the C library as it makes them.
bool threads_are_its_own();
// The program runs natively: a library preloaded into it is loaded.
bool runs_natively();

// Runs tessarine with these arguments in `folder`; `answer` is all that
// standard input holds.
program_result run_tessarine(const std::vector<std::string>& args, const std::string& answer = "",
                             const fs::path& folder = fs::current_path());

// For a forked child: runs tessarine in `folder`; never returns.
[[noreturn]] void exec_tessarine(const fs::path& folder, const std::vector<std::string>& args);
// Waits for a child: its exit status, or 128 + the signal that ended it.
int exit_status(pid_t child);

// What the program prints around a run.
std::string summary(bool encipher, const std::string& key, const std::string& input, const std::string& output);
std::string completion(bool encipher);
extern const std::string question;
std::string missing_file(const std::string& path);

// A fresh, empty folder per test, removed afterwards.
struct scratch_folder {
    fs::path path;
    scratch_folder();
    ~scratch_folder();
    fs::path operator/(const std::string& name) const { return path / name; }
};

// A scratch folder with a key and an input in it, for the end-to-end tests.
struct files_test : ::testing::Test {
    scratch_folder folder;
    bytes key;
    bytes data;

    files_test(bytes key_file, bytes input) : key(std::move(key_file)), data(std::move(input))
    {
        write_file(folder / "key", key);
        write_file(folder / "in", data);
    }
    program_result run(const std::vector<std::string>& args, const std::string& answer = "")
    {
        return run_tessarine(args, answer, folder.path);
    }
    started_run start(const std::vector<std::string>& args, const start_options& options = {})
    {
        return start_tessarine(args, folder.path, options);
    }
};
