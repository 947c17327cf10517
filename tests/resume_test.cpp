// An existing output: the question, its answers, and resuming to the byte.
#include "test_support.h"

#include <gtest/gtest.h>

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

TEST_F(Resume, OutputLongerThanCompleteIsLeftAsItIs)
{
    bytes longer = whole;
    longer.insert(longer.end(), {1, 2, 3, 4, 5});
    write_file(folder / "out", longer);
    EXPECT_EQ(run("r\n").status, 0);
    EXPECT_EQ(read_file(folder / "out"), longer);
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
        {"this run's bytes, deciphering", whole, "D"},
    };
    for (auto& c : cases) {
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

} // namespace
