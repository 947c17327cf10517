// Faults from outside: files that cannot be read or opened, closed standard
// streams, files past 4 GiB, and runs stopped by a signal. Each case checks
// the files afterwards as well as what was printed.
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Faults : ::testing::Test {
    scratch_folder folder;
    bytes key = random_bytes(16, 21);
    bytes data = random_bytes(40, 22);

    void SetUp() override
    {
        write_file(folder / "key", key);
        write_file(folder / "in", data);
    }
    program_result run(const std::vector<std::string>& args, const std::string& answer = "")
    {
        return run_tessarine(args, answer, folder.path);
    }
};

// Starts the program without waiting; its standard output is the pipe end
// returned in `out` unless standard output is to be closed.
pid_t start(const fs::path& folder, const std::vector<std::string>& args, int* out, bool close_in, bool close_out)
{
    int pipe_ends[2] = {-1, -1};
    if (out && pipe(pipe_ends) != 0)
        throw std::runtime_error("pipe");
    pid_t child = fork();
    if (child == 0) {
        if (out)
            dup2(pipe_ends[1], 1), close(pipe_ends[0]), close(pipe_ends[1]);
        if (close_in)
            close(0);
        if (close_out)
            close(1);
        exec_tessarine(folder, args);
    }
    if (out)
        close(pipe_ends[1]), *out = pipe_ends[0];
    return child;
}

TEST_F(Faults, ReadErrorOnTheInputEndsTheRun)
{
    // Reading /proc/self/mem from its start fails with an I/O error.
    program_result r = run({"C", "key", "/proc/self/mem", "out"});
    EXPECT_EQ(r.out, summary(true, "key", "/proc/self/mem", "out") +
                         "\nThe file /proc/self/mem could not be read (Input/output error); The process will "
                         "terminate\n");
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

// A file removed while the question waits: the run that then fails leaves
// the existing output as it was, although the answer was to overwrite it.
TEST_F(Faults, FileGoneSinceTheQuestionLeavesTheOutputAlone)
{
    for (const char* gone : {"in", "key"}) {
        write_file(folder / "key", key);
        write_file(folder / "in", data);
        write_file(folder / "out", std::string("kept"));
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        pid_t child = fork();
        if (child == 0) {
            dup2(in[0], 0), dup2(out[1], 1);
            close(in[0]), close(in[1]), close(out[0]), close(out[1]);
            exec_tessarine(folder.path, {"C", "key", "in", "out"});
        }
        close(in[0]), close(out[1]);
        std::string printed;
        char chunk[4096];
        while (printed.find(question) == std::string::npos) {
            ssize_t got = read(out[0], chunk, sizeof chunk);
            ASSERT_GT(got, 0);
            printed.append(chunk, static_cast<std::size_t>(got));
        }
        fs::remove(folder / gone);
        ASSERT_EQ(write(in[1], "o\n", 2), 2);
        close(in[1]);
        for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) > 0;)
            printed.append(chunk, static_cast<std::size_t>(got));
        close(out[0]);
        EXPECT_EQ(exit_status(child), 1) << gone;
        EXPECT_EQ(printed, summary(true, "key", "in", "out") + question + missing_file(gone));
        EXPECT_EQ(read_file(folder / "out"), bytes({'k', 'e', 'p', 't'})) << gone;
    }
}

TEST_F(Faults, ClosedStandardInputAtTheQuestionIsNoAnswer)
{
    write_file(folder / "out", std::string("kept"));
    int out = -1;
    pid_t child = start(folder.path, {"C", "key", "in", "out"}, &out, true, false);
    std::string printed;
    char chunk[4096];
    for (ssize_t got; (got = read(out, chunk, sizeof chunk)) > 0;)
        printed.append(chunk, static_cast<std::size_t>(got));
    close(out);
    EXPECT_EQ(exit_status(child), 1);
    EXPECT_EQ(printed, summary(true, "key", "in", "out") + question +
                           "\nNo answer was given; the output file out is left as it was; The process will "
                           "terminate\n");
    EXPECT_EQ(read_file(folder / "out"), bytes({'k', 'e', 'p', 't'}));
}

// With its standard streams closed, the program must not hand their
// descriptors to the files: its messages would end up inside the output.
TEST_F(Faults, ClosedStandardStreamsNeverReachTheFiles)
{
    pid_t child = start(folder.path, {"C", "key", "in", "out", "p"}, nullptr, true, true);
    EXPECT_EQ(exit_status(child), 0);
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
    for (int signal : {SIGKILL, SIGINT}) {
        fs::remove(folder / "out");
        int out = -1;
        pid_t child = start(folder.path, {"C", "key", "in", "out", "p"}, &out, false, false);
        std::size_t seen = 0;
        char chunk[4096];
        while (seen < 30000) {
            ssize_t got = read(out, chunk, sizeof chunk);
            ASSERT_GT(got, 0);
            seen += static_cast<std::size_t>(got);
        }
        usleep(200000);
        kill(child, signal);
        EXPECT_EQ(exit_status(child), 128 + signal);
        close(out);
        std::uintmax_t left = fs::file_size(folder / "out");
        ASSERT_GT(left, 0u);
        ASSERT_LT(left, fs::file_size(folder / "whole"));

        program_result r = run({"C", "key", "in", "out"}, "r\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(read_file(folder / "out") == read_file(folder / "whole"))
            << "signal " << signal << " at " << left << " bytes";
    }
}

// All-zero blocks encipher to all-zero blocks, so a sparse input of 4 GiB of
// zeros and some data after them has a known output.
struct PastFourGiB : Faults {
    static constexpr std::uint64_t zeros = 1ull << 32;
    bytes tail = random_bytes(100, 23);
    bytes tail_enciphered = reference_file(key, tail, true); // 112 bytes

    void SetUp() override
    {
        Faults::SetUp();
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

TEST_F(PastFourGiB, WholeRunWritesEveryBlock)
{
    program_result r = run({"C", "key", "in", "out"});
    EXPECT_EQ(r.out, summary(true, "key", "in", "out") + completion(true));
    EXPECT_EQ(fs::file_size(folder / "out"), zeros + 112);
    EXPECT_EQ(read_at(folder / "out", zeros, 112), tail_enciphered);
    EXPECT_EQ(read_at(folder / "out", zeros / 2, 64), bytes(64, 0));
}

} // namespace
