// The percentage on row 22: exact bytes, and a pseudo-terminal that sees it move.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string start(const std::string& number) { return "\x1b[22;0fProgress: " + number + "%\n"; }
std::string update(const std::string& number) { return "\x1b[22;11f" + number; }

struct Progress : ::testing::Test {
    scratch_folder folder;

    program_result run(std::size_t block_size, std::size_t input_size, const std::string& flag,
                       const std::string& answer = "")
    {
        write_file(folder / "key", random_bytes(block_size, 3));
        write_file(folder / "in", random_bytes(input_size, 4));
        fs::remove(folder / "out");
        return run_tessarine({"C", "key", "in", "out", flag}, answer, folder.path);
    }
    std::string framed(const std::string& display, bool asked = false) const
    {
        return summary(true, "key", "in", "out") + (asked ? question : "") + display + completion(true);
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

TEST_F(Progress, ResumedRunCountsThePartialBlockFromTheStart)
{
    run(100, 950, "q");
    bytes whole = read_file(folder / "out");
    write_file(folder / "out", bytes(whole.begin(), whole.begin() + 550));
    program_result r = run_tessarine({"C", "key", "in", "out", "p"}, "r\n", folder.path);
    EXPECT_EQ(r.out,
              framed(start("63.16") + update("73.68") + update("84.21") + update("94.74") + update("105.26"), true));
    EXPECT_EQ(read_file(folder / "out"), whole);

    // Output already complete: only the start line, at or above 100.
    r = run_tessarine({"C", "key", "in", "out", "p"}, "r\n", folder.path);
    EXPECT_EQ(r.out, framed(start("105.26"), true));
    run(16, 64, "q");
    r = run_tessarine({"C", "key", "in", "out", "p"}, "r\n", folder.path);
    EXPECT_EQ(r.out, framed(start("100.00"), true));
}

// 20000 blocks move the number by 0.005: each text is shown once, in order.
TEST_F(Progress, SameTextIsNotPrintedAgain)
{
    std::string display = start("0.00"), shown = "0.00";
    for (int blocks = 1; blocks < 20000; blocks++) {
        char text[32];
        std::snprintf(text, sizeof text, "%02.2f", blocks * 16 * 100 / 320000.0);
        if (text != shown)
            display += update(text), shown = text;
    }
    EXPECT_EQ(run(16, 320000, "p").out, framed(display));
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
        ASSERT_GT(poll(&ready, 1, 20000), 0) << "no update within 20 s; seen: " << screen;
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

} // namespace
