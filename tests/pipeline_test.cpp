// INPUT and OUTPUT - in a pipeline: the result alone on standard output,
// byte for byte what a run from file to file writes, and every word of the
// run on standard error.
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace {

std::string refusal(const std::string& text) { return "\n" + text + "; The process will terminate\n"; }

std::string text_of(const bytes& content) { return {content.begin(), content.end()}; }

// Several chunks of 256 KiB at a block size that is no power of two, the
// last block partly filled. The key is its owner's alone: no warning.
struct Pipeline : files_test {
    Pipeline() : files_test(random_bytes(1000, 61), random_bytes(600007, 62))
    {
        chmod((folder / "key").c_str(), 0600);
        std::signal(SIGPIPE, SIG_IGN);
    }
    // What a run from file to file writes, made by the program itself.
    bytes file_to_file(const std::string& mode, const std::string& input)
    {
        fs::remove(folder / "reference");
        EXPECT_EQ(run({mode, "key", input, "reference"}).status, 0);
        return read_file(folder / "reference");
    }
};

TEST_F(Pipeline, BothWaysTheSameBytesAsFromFileToFile)
{
    bytes enciphered = file_to_file("C", "in");
    write_file(folder / "in.cod", enciphered);
    bytes deciphered = file_to_file("D", "in.cod");
    struct {
        std::vector<std::string> args;
        const bytes* given; // standard input, or nothing
        const bytes& expected;
    } cases[] = {
        {{"C", "key", "-", "-"}, &data, enciphered},
        {{"C", "key", "in", "-"}, nullptr, enciphered},
        {{"D", "key", "-", "-"}, &enciphered, deciphered},
        {{"D", "key", "in.cod", "-"}, nullptr, deciphered},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2] + " " + c.args[3]);
        started_run started =
            start(c.args, {.words_on_standard_error = true, .given = c.given ? text_of(*c.given) : std::string()});
        program_result r = finish(started);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out == text_of(c.expected)) << r.out.size() << " bytes";
        bool encipher = c.args[0] == "C";
        EXPECT_EQ(r.err, summary(encipher, "key", c.args[2], "-") + completion(encipher));
    }
    // INPUT - into a file: the words on standard output, as for any file.
    program_result r = run({"D", "key", "-", "out"}, text_of(enciphered));
    EXPECT_EQ(r.out, summary(false, "key", "-", "out") + completion(false));
    EXPECT_EQ(read_file(folder / "out"), deciphered);
    // The progress display is among the words.
    started_run shown = start({"C", "key", "in", "-", "p"}, {.words_on_standard_error = true});
    r = finish(shown);
    EXPECT_TRUE(r.out == text_of(enciphered));
    EXPECT_TRUE(r.err.starts_with(summary(true, "key", "in", "-") + "\x1b[22;0fProgress: 0.00%\n")) << r.err;
    EXPECT_TRUE(r.err.ends_with("\x1b[22;11f100.00" + completion(true))) << r.err;
}

// A failing run in a pipeline says why on standard error, and writes
// nothing of its own on standard output.
TEST_F(Pipeline, FailureIsSaidOnStandardErrorAlone)
{
    enum standard_output { piped, unread, closed, same_as_errors };
    struct {
        const char* name;
        std::vector<std::string> args;
        standard_output how;
        std::string err; // after the summary, unless it is the first thing said
        bool summary_first = true;
        bool stdin_closed = false;
    } cases[] = {
        {"a missing key", {"C", "nokey", "in", "-"}, piped, missing_file("nokey")},
        {"a reader that left",
         {"C", "key", "in", "-"},
         unread,
         refusal("The file - could not be written (Broken pipe)")},
        {"standard output closed",
         {"C", "key", "in", "-"},
         closed,
         "The output file - is standard output, which is closed: the result would be lost; The process will "
         "terminate\n",
         false},
        // Words and result in one file: nothing can be said anywhere.
        {"standard output the same file as standard error", {"C", "key", "in", "-"}, same_as_errors, "", false},
        // Taken for an empty input, it would give an empty result said to
        // be completed.
        {"standard input closed",
         {"C", "key", "-", "-"},
         piped,
         "The input file - is standard input, which is closed: there is nothing to read; The process will terminate\n",
         false,
         true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        started_run started = start(c.args, {.close_stdin = c.stdin_closed,
                                             .close_stdout = c.how == closed,
                                             .errors_to_output = c.how == same_as_errors,
                                             .stdout_unread = c.how == unread,
                                             .words_on_standard_error = true});
        program_result r = finish(started);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, (c.summary_first ? summary(true, c.args[1], "in", "-") : "") + c.err);
    }
    // Refusals that come before any run's words, as a cap that is no
    // instruction set: they too stay out of the result.
    started_run capped = start({"C", "key", "in", "-"}, {.words_on_standard_error = true, .instruction_sets = "sse9"});
    program_result refused = finish(capped);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(refused.err.starts_with("TESSARINE_ISA=sse9 is not an instruction set that tessarine knows"))
        << refused.err;
    // A terminal as standard output would show the result instead of
    // keeping it; the words are on the same terminal, as standard error.
    terminal_run on_screen = run_on_terminal({"C", "key", "in", "-"}, folder.path, "");
    EXPECT_EQ(on_screen.screen, summary(true, "key", "in", "-") +
                                    refusal("The output file - is a terminal, where the result would be shown "
                                            "instead of kept; send standard output to a file or a pipe"));
    EXPECT_EQ(on_screen.status, 1);
}

// Standard output is the shell's to open: no question, nothing emptied,
// and `>>` appends, as the other tools of a pipeline do. INPUT - is standard
// input, which cannot also give the answer about an existing output.
TEST_F(Pipeline, StandardStreamsAreTakenAsTheyAre)
{
    bytes enciphered = file_to_file("C", "in");
    write_file(folder / "out", std::string("kept"));
    std::string out_path = (folder / "out").string();
    started_run appended =
        start({"C", "key", "in", "-"},
              {.stdout_file = out_path.c_str(), .stdout_appends = true, .words_on_standard_error = true});
    program_result r = finish(appended);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, summary(true, "key", "in", "-") + completion(true));
    bytes expected = {'k', 'e', 'p', 't'};
    expected.insert(expected.end(), enciphered.begin(), enciphered.end());
    EXPECT_EQ(read_file(folder / "out"), expected);

    r = run({"C", "key", "-", "out"}, text_of(data));
    EXPECT_EQ(r.out, summary(true, "key", "-", "out") +
                         refusal("The output file out exists, and the answer to the question would be read from the "
                                 "input file - itself, which is also standard input; nothing was changed"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(folder / "out"), expected);
}

// A file named - is reached as ./-, as input and as output.
TEST_F(Pipeline, FileNamedDashIsReachedAsDotSlashDash)
{
    bytes enciphered = file_to_file("C", "in");
    program_result r = run({"C", "key", "in", "./-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, summary(true, "key", "in", "./-") + completion(true));
    EXPECT_EQ(read_file(folder / "-"), enciphered);
    r = run({"D", "key", "./-", "back"});
    EXPECT_EQ(r.status, 0);
    bytes back = read_file(folder / "back");
    EXPECT_TRUE(back.size() == 601000 && std::equal(data.begin(), data.end(), back.begin()));
}

} // namespace
