// Faults from outside: files that cannot be read or opened, closed standard
// streams, files past 4 GiB, and runs stopped by a signal. Each case checks
// the files afterwards as well as what was printed.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Faults : files_test {
    Faults() : files_test(random_bytes(16, 21), random_bytes(40, 22)) {}
};

// The errno with which a child of this process fails to open `path`, or 0.
int open_error_in_child(const std::string& path)
{
    pid_t child = fork();
    if (child == 0) {
        int fd = open(path.c_str(), O_RDONLY);
        _exit(fd < 0 ? errno : 0);
    }
    return exit_status(child);
}

// A process's memory read from address 0, where nothing is ever mapped,
// fails with an I/O error. The program cannot open its own without root,
// since it makes itself undumpable; it opens this test process's, of the
// same user, which Yama, where the kernel has it, opens to ancestors alone
// until this process lets its descendants in.
TEST_F(Faults, ReadErrorOnTheInputEndsTheRun)
{
    prctl(PR_SET_PTRACER, getpid(), 0, 0, 0); // fails, harmlessly, without Yama
    std::string memory = "/proc/" + std::to_string(getpid()) + "/mem";
    if (int error = open_error_in_child(memory); error != 0)
        GTEST_SKIP() << "a process cannot read its parent's memory here without privilege: " << std::strerror(error);
    program_result r = run({"C", "key", memory, "out"});
    EXPECT_EQ(r.out, summary(true, "key", memory, "out") + "\nThe file " + memory +
                         " could not be read (Input/output error); The process will terminate\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(Faults, FilesThatCannotBeOpenedAreNamed)
{
    fs::create_symlink("nowhere", folder / "dangling");
    struct {
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {{"C", "dangling", "in", "out"}, "dangling"},
        {{"C", "key", "in/x", "out"}, "in/x"},
        {{"C", "key", "dangling", "out"}, "dangling"},
        {{"C", "key", "in", "nodir/out"}, "nodir/out"},
    };
    for (auto& c : cases) {
        program_result r = run(c.args);
        EXPECT_EQ(r.out, summary(true, c.args[1], c.args[2], c.args[3]) + missing_file(c.named)) << c.named;
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(fs::exists(folder / "out"));
        EXPECT_EQ(read_file(folder / "in"), data);
    }
}

TEST_F(Faults, ClosedStandardInputAtTheQuestionIsNoAnswer)
{
    write_file(folder / "out", std::string("kept"));
    start_options closed_input;
    closed_input.close_stdin = true;
    started_run started = start({"C", "key", "in", "out"}, closed_input);
    program_result r = finish(started);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, summary(true, "key", "in", "out") + question +
                         "\nNo answer was given; the output file out is left as it was; The process will "
                         "terminate\n");
    EXPECT_EQ(read_file(folder / "out"), bytes({'k', 'e', 'p', 't'}));
}

// With its standard streams closed, the program must not hand their
// descriptors to the files: its messages would end up inside the output.
TEST_F(Faults, ClosedStandardStreamsNeverReachTheFiles)
{
    start_options closed;
    closed.close_stdin = closed.close_stdout = true;
    started_run started = start({"C", "key", "in", "out", "p"}, closed);
    EXPECT_EQ(finish(started).status, 0);
    EXPECT_EQ(read_file(folder / "out"), reference_file(key, data, true));
    EXPECT_EQ(read_file(folder / "in"), data);
}

// A run stopped part way by a signal, then resumed, ends as an uninterrupted
// run does. The progress numbers fill the pipe long before the run ends;
// reading only part of them holds the run at a point within the file.
TEST_F(Faults, RunStoppedBySignalIsCompletedByteForByte)
{
    write_file(folder / "in", random_bytes(8 << 20, 77));
    ASSERT_EQ(run({"C", "key", "in", "whole"}).status, 0);
    for (int signal : {SIGKILL, SIGINT, SIGTERM, SIGHUP}) {
        fs::remove(folder / "out");
        started_run held = start({"C", "key", "in", "out", "p"});
        hold_mid_run(held);
        kill(held.pid, signal);
        program_result stopped = finish(held);
        EXPECT_EQ(stopped.status, 128 + signal);
        // Where the process can still speak, it says how to go on.
        EXPECT_EQ(without_warnings(stopped.err), signal == SIGKILL ? "" : interruption_note("out"))
            << "signal " << signal;
        std::uintmax_t left = fs::file_size(folder / "out");
        ASSERT_GT(left, 0u);
        ASSERT_LT(left, fs::file_size(folder / "whole"));

        program_result r = run({"C", "key", "in", "out"}, "r\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(read_file(folder / "out") == read_file(folder / "whole"))
            << "signal " << signal << " at " << left << " bytes";
    }
}

// Stopped at the question, the run has changed nothing: there is nothing to
// resume, and nothing is said.
TEST_F(Faults, RunStoppedAtTheQuestionSaysNothing)
{
    write_file(folder / "out", std::string("kept"));
    started_run held = start({"C", "key", "in", "out"});
    hold_at_question(held);
    kill(held.pid, SIGINT);
    program_result r = finish(held);
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_EQ(without_warnings(r.err), "");
    EXPECT_EQ(read_file(folder / "out"), bytes({'k', 'e', 'p', 't'}));
}

// A limit on the size of files (ulimit -f) fails the write that passes it,
// as a full disk does: the output holds a beginning of the result, and the
// same command, answered r, completes it. The shell's SIGXFSZ kills nothing.
TEST_F(Faults, FileSizeLimitIsAWriteFailure)
{
    struct {
        const char* name;
        std::size_t input;
        unsigned long limit;
    } cases[] = {
        {"inside the first chunk", 1000, 100},
        {"on several cores", 3 << 20, 1 << 20},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes input = random_bytes(c.input, 78);
        write_file(folder / "in", input);
        bytes whole = reference_file(key, input, true);
        fs::remove(folder / "out");
        started_run limited =
            start({"C", "key", "in", "out"}, {.file_size_limit = c.limit, .size_limit_signals = true});
        program_result r = finish(limited);
        EXPECT_EQ(r.out, summary(true, "key", "in", "out") +
                             "\nThe file out could not be written (File too large); it holds the beginning of the "
                             "result: the same command, answered r, resumes it; The process will terminate\n");
        EXPECT_EQ(r.status, 1);
        bytes out = read_file(folder / "out");
        EXPECT_EQ(out.size(), c.limit);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.begin())) << "not a prefix";

        r = run({"C", "key", "in", "out"}, "r\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(read_file(folder / "out") == whole);
    }
}

// Only a regular input can be read again from the cut, and only an output
// that can be read back can be checked there: a run stopped by a failed
// write or a signal where a resume cannot work says that it must start
// afresh, instead of promising a resume that would be refused.
TEST_F(Faults, RunThatCannotBeResumedSaysItMustStartAfresh)
{
    bytes input = random_bytes(1000, 79);
    bytes whole = reference_file(key, input, true);
    write_file(folder / "in", input);
    const std::string from_pipe = "holds the beginning of the result, but the size of the input file /dev/stdin "
                                  "cannot be known ahead, so it cannot be resumed: the run must start afresh";
    const std::string unreadable = "holds the beginning of the result, but it cannot be read back to be checked, so "
                                   "it cannot be resumed: the run must start afresh";
    auto expect_prefix = [&] {
        bytes out = read_file(folder / "out");
        EXPECT_GT(out.size(), 0u);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.begin())) << "not a prefix";
    };
    struct {
        const char* name;
        const char* input;
        bool existing_write_only;
        const std::string& words;
    } writes[] = {
        {"from a pipe", "/dev/stdin", false, from_pipe},
        {"into an output that cannot be read", "in", true, unreadable},
    };
    for (auto& c : writes) {
        SCOPED_TRACE(c.name);
        fs::remove(folder / "out");
        start_options limited;
        limited.file_size_limit = 100;
        limited.given = std::string(input.begin(), input.end());
        if (c.existing_write_only) {
            write_file(folder / "out", std::string("kept"));
            ASSERT_EQ(chmod((folder / "out").c_str(), 0200), 0);
            limited.unprivileged = true;
            limited.given = "o\n";
        }
        started_run started = start({"C", "key", c.input, "out"}, limited);
        program_result r = finish(started);
        EXPECT_EQ(r.out, summary(true, "key", c.input, "out") + (c.existing_write_only ? question : "") +
                             "\nThe file out could not be written (File too large); it " + c.words +
                             "; The process will terminate\n");
        EXPECT_EQ(r.status, 1);
        ASSERT_EQ(chmod((folder / "out").c_str(), 0600), 0);
        expect_prefix();
    }

    // Stopped by a signal once the first block is written, while the run
    // waits for more of its input.
    fs::remove(folder / "out");
    started_run held = start({"C", "key", "/dev/stdin", "out"});
    give(held, std::string(input.begin(), input.end()));
    for (auto start = std::chrono::steady_clock::now();
         !fs::exists(folder / "out") || fs::file_size(folder / "out") == 0;) {
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(2)) << "nothing was written";
        usleep(1000);
    }
    kill(held.pid, SIGTERM);
    program_result stopped = finish(held);
    EXPECT_EQ(stopped.status, 128 + SIGTERM);
    EXPECT_EQ(without_warnings(stopped.err), "tessarine: stopped; the output file out " + from_pipe + "\n");
    expect_prefix();
}

// A stack too small crashed a run part way, perhaps after creating its
// output, and too few descriptors failed one with words about a file that
// was there: both are refused as the program starts, before any file is
// opened. A stack of the size asked for still runs.
TEST_F(Faults, LimitsNoRunWorksUnderAreRefusedAtTheStart)
{
    struct {
        const char* name;
        unsigned long stack_kib;
        unsigned open_files;
        std::string said; // empty: the run completes
    } cases[] = {
        {"a stack of 24 KiB", 24, 0,
         "The limit on the stack's size (ulimit -s) is 24 KiB, and a run needs 128 KiB; nothing was changed"},
        {"four descriptors", 0, 4,
         "The limit on open files (ulimit -n) is 4, which leaves 1 free, and a run needs 3; nothing was changed"},
        {"five descriptors", 0, 5,
         "The limit on open files (ulimit -n) is 5, which leaves 2 free, and a run needs 3; nothing was changed"},
        {"a stack of 128 KiB", 128, 0, ""},
        {"six descriptors", 0, 6, ""},
    };
    // An emulator is bound by the limits too, and a sanitizer's runtime
    // takes room on the stack and may hold descriptors of its own.
    if (!threads_are_its_own())
        GTEST_SKIP() << "the limits would bind the emulator or the sanitizer's runtime as well";
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(folder / "out");
        start_options limited;
        limited.stack_kib = c.stack_kib;
        limited.open_files = c.open_files;
        for (const char* output : {"out", "new.key"}) {
            bool new_key = output[0] == 'n';
            started_run started = start(new_key ? std::vector<std::string>{"--new-key", output}
                                                : std::vector<std::string>{"C", "key", "in", output},
                                        limited);
            program_result r = finish(started);
            if (c.said.empty()) {
                EXPECT_EQ(r.status, 0) << output;
                EXPECT_EQ(fs::file_size(folder / output), new_key ? 1024u : 48u);
            } else {
                EXPECT_EQ(r.out, c.said + "; The process will terminate\n") << output;
                EXPECT_EQ(r.status, 1) << output;
                EXPECT_FALSE(fs::exists(folder / output));
            }
            fs::remove(folder / output);
        }
    }
}

// The key is in memory for the whole run: a core file would hold it. With
// core files allowed, the run's limit is 0 all the same, its /proc entries
// are root's as for any process that cannot be dumped (the run is another
// user's), and Ctrl+\ leaves no core behind.
TEST_F(Faults, RunLeavesNoCoreFile)
{
    if (std::string why = why_not_another_user(); !why.empty())
        GTEST_SKIP() << why;
    write_file(folder / "out", std::string("kept"));
    started_run held = start({"C", "key", "in", "out"}, {.unprivileged = true, .core_dumps = true});
    hold_at_question(held);
    std::string proc = "/proc/" + std::to_string(held.pid);
    std::ifstream limits(proc + "/limits");
    std::string line;
    while (std::getline(limits, line) && !line.starts_with("Max core file size")) {
    }
    std::istringstream words(line.substr(std::string("Max core file size").size()));
    std::string soft, hard;
    words >> soft >> hard;
    EXPECT_EQ(soft + " " + hard, "0 0");
    struct stat entry = {};
    ASSERT_EQ(stat((proc + "/status").c_str(), &entry), 0);
    EXPECT_EQ(entry.st_uid, 0u);
    kill(held.pid, SIGQUIT);
    // Under an emulator, the emulator says on standard error what the signal
    // did, and names a core file of its own "qemu_...core".
    held.errors_apart = runs_natively();
    program_result r = finish(held);
    EXPECT_EQ(r.status, 128 + SIGQUIT);
    if (runs_natively()) {
        EXPECT_EQ(without_warnings(r.err), "");
    }
    for (const auto& file : fs::directory_iterator(folder.path)) {
        std::string name = file.path().filename().string();
        EXPECT_FALSE(name.starts_with("core") || name.ends_with(".core")) << file.path();
    }
    EXPECT_EQ(read_file(folder / "out"), bytes({'k', 'e', 'p', 't'}));
}

// All-zero blocks encipher to all-zero blocks, so a sparse input of 4 GiB of
// zeros and some data after them has a known output.
struct PastFourGiB : Faults {
    static constexpr std::uint64_t zeros = 1ull << 32;
    bytes tail = random_bytes(100, 23);
    bytes tail_enciphered = reference_file(key, tail, true); // 112 bytes

    PastFourGiB()
    {
        fs::resize_file(folder / "in", 0);
        fs::resize_file(folder / "in", zeros);
        append(folder / "in", tail);
    }
    static void append(const fs::path& path, const bytes& content)
    {
        int fd = open(path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
    }
    bytes read_at(const fs::path& path, std::uint64_t offset, std::size_t count)
    {
        bytes got(count);
        int fd = open(path.c_str(), O_RDONLY);
        EXPECT_EQ(pread(fd, got.data(), count, static_cast<off_t>(offset)), static_cast<ssize_t>(count));
        close(fd);
        return got;
    }
};

TEST_F(PastFourGiB, ResumesAtTheRightByteAndShowsTheRightNumber)
{
    write_file(folder / "out", bytes{});
    fs::resize_file(folder / "out", zeros);
    append(folder / "out", bytes(tail_enciphered.begin(), tail_enciphered.begin() + 37));
    program_result r = run({"C", "key", "in", "out", "p"}, "r\n");
    // (2^28 + 3) blocks of 16 bytes over 2^32 + 100 bytes: 99.9999...
    EXPECT_EQ(r.out, summary(true, "key", "in", "out") + question + "\x1b[22;0fProgress: 100.00%\n" + completion(true));
    EXPECT_EQ(fs::file_size(folder / "out"), zeros + 112);
    EXPECT_EQ(read_at(folder / "out", zeros, 112), tail_enciphered);
    EXPECT_EQ(read_at(folder / "out", zeros - 16, 16), bytes(16, 0));
}

// A cut inside 4 GiB of zeros is checked against the data before them,
// found past the hole without reading it: the output of another key is
// refused, this key's is completed.
TEST_F(PastFourGiB, CutInsideTheZerosIsCheckedAgainstTheDataBeforeThem)
{
    bytes head = random_bytes(100, 24);
    int fd = open((folder / "in").c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    close(fd);
    bytes other_key = random_bytes(16, 25);
    for (const bytes* written_with : {&other_key, &key}) {
        bytes head_enciphered = reference_file(*written_with, head, true); // 112 bytes
        write_file(folder / "out", head_enciphered);
        fs::resize_file(folder / "out", zeros - 8);
        program_result r = run({"C", "key", "in", "out"}, "r\n");
        bool ours = written_with == &key;
        EXPECT_EQ(r.status, ours ? 0 : 1);
        EXPECT_EQ(fs::file_size(folder / "out"), ours ? zeros + 112 : zeros - 8);
        EXPECT_EQ(read_at(folder / "out", 0, 112), head_enciphered);
        if (ours) {
            EXPECT_EQ(read_at(folder / "out", zeros, 112), tail_enciphered);
        }
    }
}

TEST_F(PastFourGiB, WholeRunWritesEveryBlock)
{
    program_result r = run({"C", "key", "in", "out"});
    EXPECT_EQ(r.out, summary(true, "key", "in", "out") + completion(true));
    EXPECT_EQ(fs::file_size(folder / "out"), zeros + 112);
    EXPECT_EQ(read_at(folder / "out", zeros, 112), tail_enciphered);
    EXPECT_EQ(read_at(folder / "out", zeros / 2, 64), bytes(64, 0));
}

} // namespace
