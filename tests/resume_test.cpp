// An existing output: the question, its answers, and resuming to the byte.
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

const std::string not_this_run = "\nThe output file out was not written with this key, mode and input; nothing was "
                                 "appended; The process will terminate\n";

struct Resume : ::testing::Test {
    scratch_folder folder;
    bytes key = random_bytes(16, 7);
    bytes data = random_bytes(100, 8);
    bytes whole = reference_file(key, data, true); // 112 bytes: 7 blocks

    void SetUp() override
    {
        write_file(folder / "key", key);
        write_file(folder / "in", data);
    }
    program_result run(const std::string& answer, const std::string& mode = "C")
    {
        return run_tessarine({mode, "key", "in", "out"}, answer, folder.path);
    }
    bytes prefix(std::size_t size) const
    {
        bytes cut = whole;
        cut.resize(size);
        return cut;
    }
};

TEST_F(Resume, CompletesAnOutputCutAnywhere)
{
    for (std::size_t cut : {0u, 16u, 32u, 37u, 111u, 112u}) {
        write_file(folder / "out", prefix(cut));
        program_result r = run("r\n");
        EXPECT_EQ(r.out, summary(true, "key", "in", "out") + question + completion(true)) << cut;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(folder / "out"), whole) << "cut at " << cut;
    }
}

// Chunks after the first block end where the files' offsets are multiples
// of 256 KiB: cut before, at and after one of them, and inside a block, the
// resumed run reaches the same whole result in both directions.
TEST_F(Resume, CompletesAnOutputCutAroundAChunkBoundary)
{
    bytes long_data = random_bytes((3 << 18) + 77, 9);
    bytes enciphered = reference_file(key, long_data, true);
    bytes deciphered = reference_file(key, enciphered, false);
    write_file(folder / "in", long_data);
    write_file(folder / "enciphered", enciphered);
    for (bool encipher : {true, false})
        for (std::size_t cut : {(1u << 18) - 21, 1u << 18, (1u << 18) + 16, (2u << 18) + 5}) {
            const bytes& expected = encipher ? enciphered : deciphered;
            write_file(folder / "out", bytes(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(cut)));
            program_result r =
                run_tessarine({encipher ? "C" : "D", "key", encipher ? "in" : "enciphered", "out"}, "r\n", folder.path);
            EXPECT_EQ(r.status, 0) << cut << r.out;
            EXPECT_TRUE(read_file(folder / "out") == expected) << (encipher ? "C" : "D") << ", cut at " << cut;
        }
}

// Outputs that no run of this key, mode and input can have written: more
// bytes than the whole result, or the result of a longer input.
TEST_F(Resume, OutputLongerThanCompleteIsRefused)
{
    bytes full_and_more = whole;
    full_and_more.insert(full_and_more.end(), {1, 2, 3, 4, 5});
    bytes longer_input = random_bytes(1000, 8); // begins with data
    bytes of_longer_input = reference_file(key, longer_input, true);
    struct {
        const char* name;
        bytes existing;
        bytes input;
    } cases[] = {
        {"the whole result and more", full_and_more, data},
        {"random bytes", random_bytes(300, 5), data},
        {"600 bytes from a 1000-byte input, resumed with 500 bytes of it",
         bytes(of_longer_input.begin(), of_longer_input.begin() + 600),
         bytes(longer_input.begin(), longer_input.begin() + 500)},
    };
    for (auto& c : cases) {
        write_file(folder / "in", c.input);
        write_file(folder / "out", c.existing);
        program_result r = run("r\n");
        EXPECT_EQ(r.out, summary(true, "key", "in", "out") + question + not_this_run) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(read_file(folder / "out"), c.existing) << c.name;
    }
}

TEST_F(Resume, DeciphersFromTheResumePoint)
{
    bytes back = reference_file(key, whole, false);
    write_file(folder / "in", whole);
    write_file(folder / "out", bytes(back.begin(), back.begin() + 50));
    EXPECT_EQ(run("r\n", "D").status, 0);
    EXPECT_EQ(read_file(folder / "out"), back);
}

TEST_F(Resume, AnswerIsTheFirstCharacterAfterWhiteSpace)
{
    struct {
        const char* answer;
        bool resumes;
    } cases[] = {
        {" \t r", true}, {"\n\n r\n", true}, {"rest of the line\n", true},
        {"o\n", false},  {"R\n", false},     {"C\n", false},
        {"7\n", false},  {"\x01", false},
    };
    for (auto c : cases) {
        write_file(folder / "out", prefix(37));
        program_result r = run(c.answer);
        EXPECT_EQ(r.out, summary(true, "key", "in", "out") + question + completion(true)) << c.answer;
        EXPECT_EQ(r.status, 0);
        // Overwriting from a cut output gives the same bytes; a prefix that
        // is not this run's shows which answer was taken.
        EXPECT_EQ(read_file(folder / "out"), whole) << c.answer;
    }
    for (auto c : cases) {
        write_file(folder / "out", bytes(200, 0xee));
        run(c.answer);
        EXPECT_EQ(read_file(folder / "out"), c.resumes ? bytes(200, 0xee) : whole) << c.answer;
    }
}

// On a terminal the answer is a line: its first letter after white space
// decides, and nothing of it is left for the shell to run.
TEST_F(Resume, AnswerOnATerminalIsTheWholeLine)
{
    struct {
        const char* typed;
        const char* after;
        bytes result;
    } cases[] = {
        {"yes please\n", "", whole},
        {"  r and more\n", "", whole},
        {"\n\n c whatever\n", "", bytes{}},
        {"rr\nls\n", "ls\n", whole},
    };
    chmod((folder / "key").c_str(), 0600); // nothing but the run's own words on the screen
    for (auto& c : cases) {
        bytes existing = std::string(c.typed)[0] == 'y' ? bytes(200, 0xee) : prefix(37);
        write_file(folder / "out", existing);
        terminal_run r = run_on_terminal({"C", "key", "in", "out"}, folder.path, c.typed);
        bool cancelled = c.result.empty();
        EXPECT_EQ(r.screen, summary(true, "key", "in", "out") + question + (cancelled ? "" : completion(true)))
            << c.typed;
        EXPECT_EQ(r.status, 0) << c.typed;
        EXPECT_EQ(r.unread, static_cast<int>(std::string(c.after).size())) << c.typed;
        EXPECT_EQ(read_file(folder / "out"), cancelled ? existing : c.result) << c.typed;
    }
}

// A terminal left in raw mode sends a carriage return for Enter, and its
// interrupt character as a byte instead of a signal: the first ends the
// answer as a line feed does, the second cancels, whichever byte the
// terminal's settings name.
TEST_F(Resume, AnswerOnATerminalInRawMode)
{
    struct {
        const char* typed;
        unsigned char interrupt;
        bytes result; // empty: cancelled
    } cases[] = {
        {"o\r", 0x03, whole},     {"r\r", 0x03, whole},    {"\x03", 0x03, bytes{}},
        {"o\x03", 0x03, bytes{}}, {"\x07", 0x07, bytes{}},
    };
    chmod((folder / "key").c_str(), 0600);
    for (auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.typed)));
        bytes existing = c.typed[0] == 'o' ? bytes(200, 0xee) : prefix(37);
        write_file(folder / "out", existing);
        terminal_run r = run_on_terminal({"C", "key", "in", "out"}, folder.path, c.typed, false, c.interrupt);
        bool cancelled = c.result.empty();
        EXPECT_EQ(r.screen, summary(true, "key", "in", "out") + question + (cancelled ? "" : completion(true)));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.unread, 0);
        EXPECT_EQ(read_file(folder / "out"), cancelled ? existing : c.result);
    }
}

// A cut one byte into a block compares one byte of it: the whole block
// before the cut is compared as well, so another run's output cannot pass
// by chance.
TEST_F(Resume, CutJustInsideABlockChecksTheBlockBefore)
{
    for (std::size_t cut : {17u, 33u, 97u}) {
        bytes existing = prefix(cut);
        existing[cut - 2] ^= 0x40; // the block before, wrong; the byte at the cut, right
        write_file(folder / "out", existing);
        program_result r = run("r\n");
        EXPECT_EQ(r.out, summary(true, "key", "in", "out") + question + not_this_run) << cut;
        EXPECT_EQ(r.status, 1) << cut;
        EXPECT_EQ(read_file(folder / "out"), existing) << cut;
    }
}

TEST_F(Resume, CancelChangesNothingAndPrintsNothingMore)
{
    write_file(folder / "out", prefix(37));
    program_result r = run("c\n");
    EXPECT_EQ(r.out, summary(true, "key", "in", "out") + question);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(folder / "out"), prefix(37));
}

TEST_F(Resume, NoAnswerIsNoConsent)
{
    for (const char* answer : {"", " \n\t\n"}) {
        write_file(folder / "out", prefix(37));
        program_result r = run(answer);
        EXPECT_EQ(r.out, summary(true, "key", "in", "out") + question +
                             "\nNo answer was given; the output file out is left as it was; The process will "
                             "terminate\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(folder / "out"), prefix(37));
    }
}

TEST_F(Resume, OutputOfAnotherKeyModeOrInputIsRefused)
{
    bytes other_key = random_bytes(16, 99);
    struct {
        const char* name;
        bytes existing;
        const char* mode;
    } cases[] = {
        {"another key, inside a block", reference_file(other_key, data, true), "C"},
        {"another mode", reference_file(key, data, false), "C"},
        {"this run's bytes, deciphering them", reference_file(key, whole, true), "D"},
    };
    for (auto& c : cases) {
        write_file(folder / "in", c.mode[0] == 'D' ? whole : data);
        for (std::size_t cut : {16u, 37u, 100u}) {
            bytes existing(c.existing.begin(), c.existing.begin() + static_cast<long>(cut));
            write_file(folder / "out", existing);
            program_result r = run("r\n", c.mode);
            EXPECT_EQ(r.out, summary(c.mode[0] == 'C', "key", "in", "out") + question + not_this_run)
                << c.name << " cut " << cut;
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(read_file(folder / "out"), existing) << c.name;
        }
    }
    write_file(folder / "in", random_bytes(100, 1234));
    write_file(folder / "out", prefix(37));
    EXPECT_EQ(run("r\n").out, summary(true, "key", "in", "out") + question + not_this_run);
    EXPECT_EQ(read_file(folder / "out"), prefix(37));
}

void edit_in_place(const fs::path& folder)
{
    int fd = open((folder / "in").c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, "EDITED", 6, 50), 6);
    close(fd);
}

// The input's status changed after the output was last written: an edit,
// or a copy that keeps the times (cp -p), a move, a new owner or mode, which
// move its change time alone. It may then differ anywhere, where the blocks
// a resume checks cannot tell, so it is not resumed, and the output is left
// as it was. The output was last written at the earlier of its modification
// time, which can be set ahead, and its change time; the same time as the
// input's change counts as before it.
TEST_F(Resume, InputChangedAfterTheOutputIsNotResumed)
{
    using change = void (*)(const fs::path& folder);
    struct {
        const char* name;
        change make;
    } cases[] = {
        {"unchanged", nullptr},
        {"edited in place", edit_in_place},
        {"its permissions changed", [](const fs::path& f) { ASSERT_EQ(chmod((f / "in").c_str(), 0640), 0); }},
        {"its modification time moved on",
         [](const fs::path& f) { ASSERT_EQ(utimensat(AT_FDCWD, (f / "in").c_str(), nullptr, 0), 0); }},
        {"edited after the output's modification time was set ahead",
         [](const fs::path& f) {
             timespec tomorrow = {};
             clock_gettime(CLOCK_REALTIME, &tomorrow);
             tomorrow.tv_sec += 86400;
             const timespec ahead[2] = {tomorrow, tomorrow};
             ASSERT_EQ(utimensat(AT_FDCWD, (f / "out").c_str(), ahead, 0), 0);
             struct stat out = {};
             ASSERT_EQ(stat((f / "out").c_str(), &out), 0);
             wait_for_the_clock_past(out.st_ctim);
             edit_in_place(f);
         }},
        {"edited, the output last written at the same time",
         [](const fs::path& f) {
             edit_in_place(f);
             struct stat in = {};
             ASSERT_EQ(stat((f / "in").c_str(), &in), 0);
             const timespec same[2] = {in.st_ctim, in.st_ctim};
             ASSERT_EQ(utimensat(AT_FDCWD, (f / "out").c_str(), same, 0), 0);
         }},
    };
    std::string changed =
        "\nThe output file out cannot be resumed: the status of the input file in changed after the output was last "
        "written (a copy, a move, a new owner or mode, or an edit), so what the output holds cannot be trusted to "
        "continue it; answer o to start afresh; nothing was appended; The process will terminate\n";
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(folder / "in", data);
        write_file(folder / "out", prefix(37));
        if (c.make)
            c.make(folder.path);
        bytes after = read_file(folder / "in");
        program_result r = run("r\n");
        EXPECT_EQ(r.out, summary(true, "key", "in", "out") + question + (c.make ? changed : completion(true)));
        EXPECT_EQ(r.status, c.make ? 1 : 0);
        EXPECT_EQ(read_file(folder / "out"), c.make ? prefix(37) : whole);
        if (c.make) {
            // As the message says: o starts afresh, from the input as it is now.
            EXPECT_EQ(run("o\n").status, 0);
            EXPECT_EQ(read_file(folder / "out"), reference_file(key, after, true));
        }
    }
}

// An all-zero block enciphers to zeros under every key, so the last block an
// output holds tells nothing when it lies in a run of zeros; the block with
// data before it still does.
TEST_F(Resume, ACutInsideZerosStillTellsAnotherKey)
{
    bytes input = random_bytes(64 << 10, 31);
    input.resize(128 << 10, 0);
    bytes tail = random_bytes(64 << 10, 32);
    input.insert(input.end(), tail.begin(), tail.end());
    write_file(folder / "in", input);
    bytes other_key = random_bytes(16, 99);
    struct {
        const char* name;
        bytes written_with;
        int status;
    } cases[] = {{"another key", other_key, 1}, {"this key", key, 0}};
    for (auto& c : cases) {
        bytes written = reference_file(c.written_with, input, true);
        for (std::size_t cut : {(64u << 10) + 1000u, (96u << 10) + 16u}) {
            bytes existing(written.begin(), written.begin() + static_cast<long>(cut));
            write_file(folder / "out", existing);
            program_result r = run("r\n");
            EXPECT_EQ(r.status, c.status) << c.name << " cut at " << cut;
            EXPECT_EQ(read_file(folder / "out"), c.status == 0 ? written : existing) << c.name << " cut at " << cut;
        }
    }
}

// The check before a cut inside zeros passes over every extent of zeros to
// the block with data before them. Extents are told forwards only: walked
// from the start again for each one stepped back over, 8000 of them took
// 58 s of processor time; walked once, they take milliseconds. The bound is
// on the processor time the run may take, which a loaded machine does not
// stretch.
TEST_F(Resume, ACutAfterThousandsOfZeroExtentsIsCheckedInOnePass)
{
    constexpr int extents = 8000;
    constexpr off_t step = 8192;
    int fd = open((folder / "in").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    static const std::uint8_t zeros[4096] = {};
    for (int e = 1; e <= extents; e++)
        ASSERT_EQ(pwrite(fd, zeros, sizeof zeros, e * step), static_cast<ssize_t>(sizeof zeros));
    ASSERT_EQ(ftruncate(fd, (extents + 1) * step), 0);
    close(fd);
    // The data is the first block; every block after it is zeros, which
    // encipher to zeros: the output is the first block's and a hole.
    bytes other_key = random_bytes(16, 99);
    std::uintmax_t complete = (extents + 1) * step, cut = complete - 1000;
    for (const bytes* written_with : {&other_key, &key}) {
        bool ours = written_with == &key;
        SCOPED_TRACE(ours ? "this key" : "another key");
        bytes first = reference_file(*written_with, data, true);
        write_file(folder / "out", first);
        fs::resize_file(folder / "out", cut);
        start_options bounded;
        bounded.given = "r\n";
        bounded.cpu_seconds = 10;
        started_run resumed = start_tessarine({"C", "key", "in", "out"}, folder.path, bounded);
        program_result r = finish(resumed);
        EXPECT_EQ(r.out, summary(true, "key", "in", "out") + question + (ours ? completion(true) : not_this_run));
        EXPECT_EQ(r.status, ours ? 0 : 1);
        bytes out = read_file(folder / "out");
        first.resize(ours ? complete : cut, 0);
        EXPECT_TRUE(out == first);
    }
}

} // namespace
