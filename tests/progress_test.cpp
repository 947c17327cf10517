// The percentage on row 22: exact bytes, and a pseudo-terminal that sees it move.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string start(const std::string& number) { return "\x1b[22;0fProgress: " + number + "%\n"; }
std::string update(const std::string& number) { return "\x1b[22;11f" + number; }
std::string start_amount(const std::string& mebibytes) { return "\x1b[22;0fProgress: " + mebibytes + " MiB\n"; }

// The display counts the same in both directions. Blocks of 1 byte are
// deciphered, since no key of that size may encipher.
struct Progress : ::testing::Test {
    scratch_folder folder;
    std::string mode = "C";

    program_result run(std::size_t block_size, std::size_t input_size, const std::string& flag,
                       const std::string& answer = "")
    {
        mode = block_size < 3 ? "D" : "C";
        write_file(folder / "key", block_size < 3 ? random_bytes(block_size, 3) : mixing_key(block_size, 3));
        write_file(folder / "in", random_bytes(input_size, 4));
        fs::remove(folder / "out");
        return again(flag, answer);
    }
    // The same run once more, on the files as they are.
    program_result again(const std::string& flag, const std::string& answer = "")
    {
        return run_tessarine({mode, "key", "in", "out", flag}, answer, folder.path);
    }
    std::string framed(const std::string& display, bool asked = false) const
    {
        bool encipher = mode == "C";
        return summary(encipher, "key", "in", "out") + (asked ? question : "") + display + completion(encipher);
    }
};

TEST_F(Progress, FreshRunCountsTheBlocksBeforeTheOneAboutToBeTransformed)
{
    EXPECT_EQ(run(16, 64, "p").out, framed(start("0.00") + update("25.00") + update("50.00") + update("75.00")));
    EXPECT_EQ(run(16, 40, "progress").out, framed(start("0.00") + update("40.00") + update("80.00")));
    for (std::size_t size : {1u, 15u, 16u})
        EXPECT_EQ(run(16, size, "p").out, framed(start("0.00"))) << size;
}

TEST_F(Progress, EmptyInputHasNothingLeftToDo) { EXPECT_EQ(run(16, 0, "p").out, framed(start("100.00"))); }

TEST_F(Progress, OnlyALowerCasePTurnsItOn)
{
    for (const char* flag : {"P", "x", "", " p"})
        EXPECT_EQ(run(16, 64, flag).out, framed("")) << flag;
}

// A resumed run counts the block it completes from the start, and bytes of
// the input only up to its end: the last value is 100.00, never more, while
// every value before it is that of the plain count.
TEST_F(Progress, ResumedRunCountsThePartialBlockFromTheStartAndEndsAtAHundred)
{
    run(100, 950, "q");
    bytes whole = read_file(folder / "out");
    write_file(folder / "out", bytes(whole.begin(), whole.begin() + 550));
    program_result r = again("p", "r\n");
    EXPECT_EQ(r.out,
              framed(start("63.16") + update("73.68") + update("84.21") + update("94.74") + update("100.00"), true));
    EXPECT_EQ(read_file(folder / "out"), whole);

    // Output already complete: only the start line, at 100 whether or not
    // the input is whole blocks (250 bytes in 300 showed 120.00).
    struct {
        std::size_t n, size;
    } complete[] = {{100, 950}, {100, 250}, {16, 64}};
    for (auto c : complete) {
        run(c.n, c.size, "q");
        r = again("p", "r\n");
        EXPECT_EQ(r.out, framed(start("100.00"), true)) << c.size;
    }
}

// A pipe has no end to count towards, which "100.00%" from the first block
// claimed: the amount done is shown instead, rounded down to a hundredth of a
// MiB, once a chunk of 256 KiB (256 blocks from block size 1000 on).
TEST_F(Progress, InputOfUnknownSizeShowsTheAmountDone)
{
    struct {
        std::size_t n, size;
        std::string display;
    } cases[] = {
        {16, 0, start_amount("0.00")},
        {16, 100, start_amount("0.00")},
        {16, (3 << 18) + 100, start_amount("0.00") + update("0.25 MiB") + update("0.50 MiB") + update("0.75 MiB")},
        {1000, 600000, start_amount("0.00") + update("0.24 MiB") + update("0.48 MiB") + update("0.57 MiB")},
    };
    for (auto& c : cases) {
        write_file(folder / "key", mixing_key(c.n, 3));
        bytes data = random_bytes(c.size, 4);
        fs::remove(folder / "out");
        program_result r =
            run_tessarine({"C", "key", "/dev/stdin", "out", "p"}, std::string(data.begin(), data.end()), folder.path);
        EXPECT_EQ(r.out, summary(true, "key", "/dev/stdin", "out") + c.display + completion(true))
            << "n=" << c.n << " size=" << c.size;
        EXPECT_EQ(r.status, 0);
        // The bytes of the same data read from a file.
        write_file(folder / "in", data);
        ASSERT_EQ(run_tessarine({"C", "key", "in", "from_file"}, "", folder.path).status, 0);
        EXPECT_TRUE(read_file(folder / "out") == read_file(folder / "from_file"));
        fs::remove(folder / "from_file");
    }
}

// Every text is shown once, in order, as formatting the number of every
// block would show it; the cases cross many rounding boundaries, some of
// them exactly halfway in decimal (block size 1 over 40000 bytes) or in
// binary too (over 800 or 80000 bytes, 0.125 shows as 0.12), one
// resumes inside a block, in two every block brings a new text, and over
// 60000 bytes the last text arrives three blocks before the end.
TEST_F(Progress, EachTextIsShownOnceInOrder)
{
    struct {
        std::size_t n, size, cut;
    } cases[] = {
        {16, 320000, 0}, {1, 40000, 0}, {7, 100003, 0}, {1024, 3000000, 0}, {7, 100003, 50000},
        {1, 200, 0},     {3, 1000, 0},  {1, 80000, 0},  {1, 800, 0},        {1, 60000, 0},
    };
    auto text_of = [](std::uint64_t blocks, std::size_t n, std::size_t size) {
        char text[32];
        std::uint64_t done = std::min<std::uint64_t>(blocks * n, size);
        std::snprintf(text, sizeof text, "%02.2f", static_cast<double>(done * 100) / static_cast<double>(size));
        return std::string(text);
    };
    for (auto c : cases) {
        std::uint64_t total = (c.size + c.n - 1) / c.n, held = c.cut / c.n;
        std::uint64_t counted = held + (c.cut % c.n != 0);
        std::string shown = text_of(counted, c.n, c.size), display = start(shown);
        for (std::uint64_t block = held + 1; block < total; block++) {
            std::string text = text_of(++counted, c.n, c.size);
            if (text != shown)
                display += update(text), shown = text;
        }
        program_result r = run(c.n, c.size, "q");
        if (c.cut > 0) {
            bytes whole = read_file(folder / "out");
            write_file(folder / "out", bytes(whole.begin(), whole.begin() + static_cast<long>(c.cut)));
            r = again("p", "r\n");
            EXPECT_EQ(r.out, framed(display, true)) << "n=" << c.n << " size=" << c.size << " cut=" << c.cut;
        } else {
            fs::remove(folder / "out");
            r = again("p");
            EXPECT_EQ(r.out, framed(display)) << "n=" << c.n << " size=" << c.size;
        }
    }
}

// On a terminal the numbers must show while the run goes on, not only when
// it ends. The display sends more than a terminal buffers, so the run cannot
// finish before the test has read the first update.
TEST_F(Progress, UpdatesReachATerminalWhileTheRunGoesOn)
{
    write_file(folder / "key", random_bytes(16, 5));
    write_file(folder / "in", random_bytes(4 << 20, 6));
    int terminal = -1;
    pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0)
        exec_tessarine(folder.path, {"C", "key", "in", "out", "p"});
    std::string screen;
    char chunk[256];
    while (screen.find("\x1b[22;11f") == std::string::npos) {
        pollfd ready{terminal, POLLIN, 0};
        ASSERT_GT(poll(&ready, 1, 120000), 0) << "no update within 2 minutes; seen: " << screen;
        ssize_t got = read(terminal, chunk, sizeof chunk);
        ASSERT_GT(got, 0);
        screen.append(chunk, static_cast<std::size_t>(got));
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the run had already ended";
    EXPECT_NE(screen.find("\x1b[22;0fProgress: 0.00%"), std::string::npos);

    ssize_t got;
    while ((got = read(terminal, chunk, sizeof chunk)) > 0)
        screen.append(chunk, static_cast<std::size_t>(got));
    close(terminal);
    EXPECT_EQ(exit_status(child), 0);
    EXPECT_NE(screen.find("Ciphering completed"), std::string::npos);
}

// `... p | head -c 200`: the display's reader leaves, the run does not. It
// finishes the file and ends as the file went.
TEST_F(Progress, DisplayWhoseReaderLeftStopsAndTheRunGoesOn)
{
    bytes key = mixing_key(16, 5);
    bytes data = random_bytes(4 << 20, 6);
    write_file(folder / "key", key);
    write_file(folder / "in", data);
    started_run started = start_tessarine({"C", "key", "in", "out", "p"}, folder.path);
    read_until(started, "\x1b[22;11f");
    close(started.output);
    started.output = -1;
    program_result r = finish(started);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(folder / "out") == reference_file(key, data, true));
}

// Each chunk is announced before it is written, so a write that fails
// leaves shown the end of the chunk it was in: after the first block, chunks
// of 256 KiB each. At 1024 a limit of 256 KiB stops the write of the first
// of them, which ends one block past a quarter of 1 MiB: counted before its
// last block, a quarter.
TEST_F(Progress, FailedWriteLeavesTheEndOfItsChunkShown)
{
    write_file(folder / "key", mixing_key(1024, 3));
    write_file(folder / "in", random_bytes(1 << 20, 4));
    started_run limited = start_tessarine({"C", "key", "in", "out", "p"}, folder.path, {.file_size_limit = 1 << 18});
    program_result r = finish(limited);
    EXPECT_EQ(r.status, 1);
    std::string failure = "\nThe file out could not be written (File too large)";
    auto shown_end = r.out.rfind(failure);
    ASSERT_NE(shown_end, std::string::npos) << r.out;
    auto last = r.out.rfind("\x1b[22;11f", shown_end);
    ASSERT_NE(last, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(last, shown_end - last), update("25.00"));
}

// Bytes done times 100 pass 2^64 from about 184 PB on, where a resume at
// 1 EiB into a sparse input of 2 EiB showed 2.00. Such files fit where the
// file system allows them (tmpfs does; ext4 stops at 16 TiB). The start line
// is flushed when the run ends, which a limit on the output's size makes
// happen at the first chunk after the first block.
TEST_F(Progress, PercentageIsExactAtAnySize)
{
    std::string pattern = "/dev/shm/tessarine-test-XXXXXX";
    if (!fs::is_directory("/dev/shm") || mkdtemp(pattern.data()) == nullptr)
        GTEST_SKIP() << "no /dev/shm";
    fs::path shm = pattern;
    struct removed {
        fs::path path;
        ~removed() { fs::remove_all(path); }
    } cleanup{shm};
    constexpr std::uint64_t exbibyte = 1ull << 60;
    write_file(shm / "key", mixing_key(16, 3));
    write_file(shm / "in", bytes{});
    write_file(shm / "out", bytes{});
    std::error_code too_large;
    fs::resize_file(shm / "in", 2 * exbibyte, too_large);
    if (too_large)
        GTEST_SKIP() << "/dev/shm holds no file of 2 EiB: " << too_large.message();
    // Written after the input, in a later tick of the file system's clock:
    // a resume takes the same tick for a change of the input after it.
    struct stat input = {};
    ASSERT_EQ(stat((shm / "in").c_str(), &input), 0);
    wait_for_the_clock_past(input.st_ctim);
    fs::resize_file(shm / "out", exbibyte);
    write_file(shm / "answer", std::string("r\n"));
    std::string answer = (shm / "answer").string();
    started_run held = start_tessarine({"C", "key", "in", "out", "p"}, shm,
                                       {.stdin_file = answer.c_str(), .file_size_limit = exbibyte + 16});
    program_result r = finish(held);
    std::string shown = summary(true, "key", "in", "out") + question + start("50.00");
    EXPECT_EQ(r.out.substr(0, shown.size()), shown);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fs::file_size(shm / "out"), exbibyte + 16);
}

} // namespace
