// The built program end to end: exact standard output, files and exit status.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

namespace {

const std::string usage =
    "\x1b[2J\x1b[0;0f"
    "       Tessarine " TESSARINE_VERSION "\n \n"
    "Program parameters : \n"
    "1- C/D =ciphering/deciphering \n"
    "2- key file absolute path and name \n"
    "3- input file absolute path and name \n"
    "4- output file absolute path and name \n"
    "5- (Optional) p=progress % \n \n"
    "Example : C c:\\key.txt c:\\text.txt c:\\text.cod = ciphering text.txt into text.cod using key file c:\\key.txt \n"
    "Example : D c:\\key.txt d:\\text.cod c:\\text.txt = deciphering text.cod into text.txt using key file "
    "c:\\key.txt \n"
    "Missed arguments \n";

std::string read_error(const std::string& path, const std::string& reason)
{
    return "\nThe file " + path + " could not be read (" + reason + "); The process will terminate\n";
}

// The key holds bytes of 0x80 and above.
struct Cli : files_test {
    Cli() : files_test(random_bytes(16, 42), random_bytes(40, 43)) {}
};

// The usage on standard output; standard error says it too, where that is
// another file, so that a log holds it when standard output is sent away (a
// script's empty variable under cron).
TEST_F(Cli, FewerThanFourArgumentsPrintTheUsage)
{
    const std::string said = "tessarine: Missed arguments; tessarine --help and man tessarine say how to run it\n";
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"C"}, {"C", "key"}, {"C", "key", "in"}}) {
        program_result r = run(args);
        EXPECT_EQ(r.out, usage);
        EXPECT_EQ(r.err, said);
        EXPECT_EQ(r.status, 2);
    }
    std::string sent_away = (folder / "sent_away").string();
    started_run away = start({"C", "key", "in"}, {.stdout_file = sent_away.c_str()});
    program_result r = finish(away);
    EXPECT_EQ(r.err, said);
    EXPECT_EQ(r.status, 2);
    // One file for both shows the usage once.
    started_run together = start({"C", "key", "in"}, {.errors_to_output = true});
    r = finish(together);
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(fs::exists(folder / "out"));
}

// Alone, --help and --version answer and exit 0, without clearing the
// screen; in any other short list they are arguments like any other.
TEST_F(Cli, HelpAndVersionOnlyWhenAlone)
{
    for (const char* word : {"--version", "-V"}) {
        program_result r = run({word});
        // The forms of this processor, whichever they are, for every block size.
        EXPECT_TRUE(r.out.starts_with("tessarine " TESSARINE_VERSION "\nforms: ") && r.out.ends_with("-1024\n") &&
                    r.out.find(" at block sizes 1-") != std::string::npos)
            << r.out;
        EXPECT_EQ(r.status, 0);
    }
    std::string help = run({"--help"}).out;
    start_options portable;
    portable.instruction_sets = "portable";
    started_run capped = start({"--version"}, portable);
    EXPECT_EQ(finish(capped).out, "tessarine " TESSARINE_VERSION "\nforms: byte_masks_portable at block sizes 1-32, "
                                  "matrix_portable at 33-1024\n");
    EXPECT_EQ(help, "Usage: tessarine MODE KEYFILE INPUT OUTPUT [p]\n"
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
                    "This is not secure encryption; see SECURITY in the manual: man tessarine\n");
    program_result r = run({"-h"});
    EXPECT_EQ(r.out, help);
    EXPECT_EQ(r.status, 0);
    for (std::vector<std::string> args : {std::vector<std::string>{"--help", "x"},
                                          {"--version", "x"},
                                          {"-"},
                                          {"--HELP"},
                                          {"-v"},
                                          {"key", "in", "out"}}) {
        r = run(args);
        EXPECT_EQ(r.out, usage) << args[0];
        EXPECT_EQ(r.status, 2) << args[0];
    }
}

// TESSARINE_ISA takes the names of this architecture's instruction sets
// alone, exactly as written: anything else is a usage error, before any
// file is touched, whatever the command.
TEST_F(Cli, UnknownInstructionSetIsAUsageError)
{
#if defined(__x86_64__)
    const std::string names = "gfni, avx512, avx2, ssse3, portable";
#elif defined(__aarch64__)
    const std::string names = "neon, portable";
#else
    const std::string names = "portable";
#endif
    for (const char* value : {"", "AVX2", "avx2 ", "sse2", "x86-64-v3"})
        for (std::vector<std::string> args : {std::vector<std::string>{"C", "key", "in", "out"}, {"--version"}}) {
            start_options options;
            options.instruction_sets = value;
            started_run started = start(args, options);
            program_result r = finish(started);
            EXPECT_EQ(r.out, "TESSARINE_ISA=" + std::string(value) +
                                 " is not an instruction set that tessarine knows: it takes one of " + names + "\n");
            EXPECT_EQ(r.status, 2) << value;
            EXPECT_FALSE(fs::exists(folder / "out")) << value;
        }
}

// A new key is made only as a new file, of the size asked for, for its
// owner alone, and of bytes that enciphering takes without a word: at size
// 3, where five random keys in six are refused, each one made is drawn
// again until it passes.
TEST_F(Cli, NewKeyIsAFreshPrivateKeyThatEncipheringTakes)
{
    const fs::perms private_file = fs::perms::owner_read | fs::perms::owner_write;
    for (auto [size, args] : {std::pair<int, std::vector<std::string>>{1024, {"--new-key", "k"}},
                              {3, {"--new-key", "k", "3"}},
                              {16, {"--new-key", "k", "016"}},
                              {1024, {"--new-key", "k", "1024"}}}) {
        fs::remove(folder / "k");
        program_result r = run(args);
        EXPECT_EQ(r.out, "The key file k holds " + std::to_string(size) + " random bytes: block size " +
                             std::to_string(size) + ", readable by its owner alone\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(fs::file_size(folder / "k"), static_cast<std::uintmax_t>(size));
        EXPECT_EQ(fs::status(folder / "k").permissions(), private_file);
        fs::remove(folder / "out");
        r = run({"C", "k", "in", "out"});
        EXPECT_EQ(r.status, 0) << size;
        EXPECT_EQ(r.err, "") << size;
    }
    for (int k = 0; k < 24; k++) {
        fs::remove(folder / "k");
        ASSERT_EQ(run({"--new-key", "k", "3"}).status, 0);
        bytes made = read_file(folder / "k");
        EXPECT_FALSE(reference_only_moves_bytes(made) || reference_copies_too_much(made)) << k;
        EXPECT_TRUE(std::any_of(made.begin(), made.end(), [](std::uint8_t b) { return b >= 0x80; })) << k;
    }
}

// Nothing is written over: not a file, not through a link, not where the
// folder is missing; a size out of bounds or any other argument gets the
// usage and makes nothing.
TEST_F(Cli, NewKeyNeverReplacesAndTakesOnlyItsOwnArguments)
{
    write_file(folder / "k", std::string("mine"));
    fs::create_symlink("elsewhere", folder / "link");
    struct {
        std::vector<std::string> args;
        std::string out;
    } refused[] = {
        {{"--new-key", "k"},
         "The file k exists already: a new key is never written over a file; The process will terminate\n"},
        {{"--new-key", "link", "16"},
         "The file link exists already: a new key is never written over a file; The process will terminate\n"},
        {{"--new-key", "none/k"},
         "The key file none/k could not be created (No such file or directory); The process will terminate\n"},
    };
    for (auto& c : refused) {
        program_result r = run(c.args);
        EXPECT_EQ(r.out, c.out) << c.args[1];
        EXPECT_EQ(r.status, 1) << c.args[1];
    }
    EXPECT_EQ(read_file(folder / "k"), bytes({'m', 'i', 'n', 'e'}));
    EXPECT_FALSE(fs::exists(folder / "elsewhere"));
    // A key written in part would be a key of another block size.
    started_run cut = start({"--new-key", "short"}, {.file_size_limit = 100});
    program_result r = finish(cut);
    EXPECT_EQ(r.out, "The key file short could not be written (File too large); nothing was kept; The process "
                     "will terminate\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(folder / "short"));
    const std::string new_key_usage = "Usage: tessarine --new-key FILE [SIZE]\n"
                                      "SIZE is the number of random bytes, 3 to 1024; 1024 if not given.\n";
    for (std::vector<std::string> args : {std::vector<std::string>{"--new-key"},
                                          {"--new-key", "n", "2"},
                                          {"--new-key", "n", "1025"},
                                          {"--new-key", "n", "0"},
                                          {"--new-key", "n", "-16"},
                                          {"--new-key", "n", "16x"},
                                          {"--new-key", "n", ""},
                                          {"--new-key", ""},
                                          {"--new-key", "n", "16", "p"},
                                          {"--new-key", "key", "in", "out"}}) {
        program_result usage_shown = run(args);
        EXPECT_EQ(usage_shown.out, new_key_usage) << args.size();
        EXPECT_EQ(usage_shown.status, 2) << args.size();
        EXPECT_FALSE(fs::exists(folder / "n"));
        EXPECT_FALSE(fs::exists(folder / "out"));
    }
}

TEST_F(Cli, EnciphersAndDeciphersBack)
{
    program_result r = run({"C", "key", "in", "out"});
    EXPECT_EQ(r.out, summary(true, "key", "in", "out") + completion(true));
    EXPECT_EQ(r.status, 0);
    bytes enciphered = read_file(folder / "out");
    EXPECT_EQ(enciphered.size(), 48u);
    EXPECT_EQ(enciphered, reference_file(key, data, true));

    r = run({"D", "key", "out", "back"});
    EXPECT_EQ(r.out, summary(false, "key", "out", "back") + completion(false));
    EXPECT_EQ(r.status, 0);
    bytes padded = data;
    padded.resize(48, 0);
    EXPECT_EQ(read_file(folder / "back"), padded);
}

TEST_F(Cli, ModeLetterChoosesTheDirection)
{
    data = random_bytes(48, 44); // whole blocks: deciphering takes nothing else
    write_file(folder / "in", data);
    struct {
        const char* mode;
        bool encipher;
    } cases[] = {
        {"c", true}, {"C", true}, {"cipher", true}, {"d", false}, {"D", false}, {"x", false}, {"", false},
    };
    for (auto c : cases) {
        fs::remove(folder / "out");
        program_result r = run({c.mode, "key", "in", "out", "q"});
        EXPECT_EQ(r.out, summary(c.encipher, "key", "in", "out") + completion(c.encipher)) << c.mode;
        EXPECT_EQ(read_file(folder / "out"), reference_file(key, data, c.encipher)) << c.mode;
    }
}

TEST_F(Cli, OutputIsTheInputRoundedUpToWholeBlocks)
{
    for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 64u, 65u}) {
        bytes input = random_bytes(size, static_cast<std::uint32_t>(size));
        write_file(folder / "in", input);
        fs::remove(folder / "out");
        EXPECT_EQ(run({"c", "key", "in", "out"}).status, 0);
        bytes out = read_file(folder / "out");
        EXPECT_EQ(out.size(), (size + 15) / 16 * 16) << size;
        EXPECT_EQ(out, reference_file(key, input, true)) << size;
    }
}

// Block sizes 1 and 2 change nothing, so enciphering with them is refused;
// deciphering gives the input back.
TEST_F(Cli, EveryKeySizeClassWorks)
{
    bytes input = random_bytes(2500, 9);
    write_file(folder / "in", input);
    for (std::size_t size : {3u, 1023u, 1024u, 1025u, 2049u, 2050u}) {
        bytes long_key = mixing_key(size, static_cast<std::uint32_t>(size) + 17);
        write_file(folder / "key", long_key);
        fs::remove(folder / "out");
        fs::remove(folder / "back");
        ASSERT_EQ(run({"C", "key", "in", "out"}).status, 0);
        bytes out = read_file(folder / "out");
        ASSERT_EQ(out, reference_file(long_key, input, true)) << "key of " << size << " bytes";
        ASSERT_EQ(run({"D", "key", "out", "back"}).status, 0);
        bytes back = read_file(folder / "back");
        EXPECT_EQ(bytes(back.begin(), back.begin() + 2500), input) << "key of " << size << " bytes";
    }
    for (std::size_t size : {1u, 2u, 1026u}) {
        write_file(folder / "key", random_bytes(size, static_cast<std::uint32_t>(size)));
        fs::remove(folder / "out");
        EXPECT_EQ(run({"C", "key", "in", "out"}).status, 1) << "key of " << size << " bytes";
        EXPECT_FALSE(fs::exists(folder / "out"));
        ASSERT_EQ(run({"D", "key", "in", "out"}).status, 0);
        EXPECT_EQ(read_file(folder / "out"), input) << "key of " << size << " bytes";
    }
}

TEST_F(Cli, PathsLongerThan255CharactersAreUsedWhole)
{
    fs::path deep = folder.path;
    std::string relative;
    for (int level = 0; level < 5; level++) {
        std::string name(60, static_cast<char>('a' + level));
        deep /= name;
        relative += name + "/";
    }
    fs::create_directories(deep);
    std::string output = relative + "out";
    ASSERT_GT(output.size(), 255u);
    program_result r = run({"C", "key", "in", output});
    EXPECT_EQ(r.out, summary(true, "key", "in", output) + completion(true));
    EXPECT_EQ(read_file(deep / "out"), reference_file(key, data, true));
}

// A run that fails says why and touches nothing; scripts that send standard
// output away still learn why: the message is copied to standard error,
// with the system's reason, unless the two are one file, where it would
// show twice.
TEST_F(Cli, FailuresTouchNothingAndAreCopiedToStandardError)
{
    auto copy = [](const std::string& path, const std::string& reason) {
        return "tessarine: The file " + path + " does not exist or not accessible (" + reason + ")\n";
    };
    const std::string no_entry = "No such file or directory";
    const std::string no_in_said = missing_file("noin"), no_in_copy = copy("noin", no_entry);
    const std::string long_name(300, 'x');
    const std::string long_said = missing_file(long_name), long_copy = copy(long_name, "File name too long");
    // A message that all but fills the 16 KiB its copy is formatted in: the
    // copy is its words, whole, and no piece of the closing phrase.
    const std::string longest_name(16320, 'x');
    const std::string full = "The file /dev/full could not be written (No space left on device)";
    const std::string full_said = "\n" + full + "; The process will terminate\n",
                      full_copy = "tessarine: " + full + "\n";
    enum setup {
        no_output,
        kept_output, // an output holding "kept", answered o
        one_file,    // standard error the same file as standard output
    };
    struct {
        const char* name;
        std::vector<std::string> args;
        setup how;
        std::string said, copy; // after the summary and any question; on standard error
    } cases[] = {
        {"a missing key", {"C", "nokey", "in", "out"}, no_output, missing_file("nokey"), copy("nokey", no_entry)},
        {"a missing input", {"C", "key", "noin", "out"}, no_output, no_in_said, no_in_copy},
        // An existing output survives a missing input, whatever the answer.
        {"a missing input, an output", {"C", "key", "noin", "out"}, kept_output, no_in_said, no_in_copy},
        {"a name too long", {"C", "key", long_name, "out"}, no_output, long_said, long_copy},
        {"a name that all but fills the copy's buffer",
         {"C", "key", longest_name, "out"},
         no_output,
         missing_file(longest_name),
         copy(longest_name, "File name too long")},
        {"a device that cannot be written", {"C", "key", "in", "/dev/full"}, no_output, full_said, full_copy},
        {"one file for both", {"C", "key", "noin", "out"}, one_file, no_in_said, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(folder / "out");
        if (c.how == kept_output)
            write_file(folder / "out", std::string("kept"));
        // A key others can read adds a warning, on standard output too when
        // that is standard error's file.
        chmod((folder / "key").c_str(), c.how == one_file ? 0600 : 0644);
        started_run started =
            start(c.args, {.errors_to_output = c.how == one_file, .given = c.how == kept_output ? "o\n" : ""});
        program_result r = finish(started);
        EXPECT_EQ(r.out,
                  summary(true, c.args[1], c.args[2], c.args[3]) + (c.how == kept_output ? question : "") + c.said);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(without_warnings(r.err), c.copy);
        EXPECT_EQ(fs::exists(folder / "out"), c.how == kept_output);
        if (c.how == kept_output) {
            EXPECT_EQ(read_file(folder / "out"), bytes({'k', 'e', 'p', 't'}));
        }
    }
}

// Standard output that cannot be written (a full disk) loses the messages,
// and the run's status is 1 as for any file that could not be written; but
// the result is there, and standard error says so, as it says why a run
// failed.
TEST_F(Cli, StandardOutputThatCannotBeWrittenIsSaidOnStandardError)
{
    const std::string full = "tessarine: standard output could not be written (No space left on device)";
    const std::string lost = full + "; ";
    struct {
        const char* name;
        std::vector<std::string> args;
        std::string err;
        const char* made; // the file that must hold its whole result
        int status = 1;
        std::string answer = ""; // for an output that exists: "kept" at the start
    } cases[] = {
        {"a run",
         {"C", "key", "in", "out"},
         lost + "the run completed all the same: the output file out holds the whole result\n",
         "out"},
        {"a run showing progress",
         {"C", "key", "in", "out", "p"},
         lost + "the run completed all the same: the output file out holds the whole result\n",
         "out"},
        {"a new key", {"--new-key", "k"}, lost + "the key file k was made all the same\n", "k"},
        {"a run that fails",
         {"C", "key", "noin", "out"},
         "tessarine: The file noin does not exist or not accessible (No such file or directory)\n",
         nullptr},
        {"the help", {"--help"}, full + "\n", nullptr},
        {"the version", {"-V"}, full + "\n", nullptr},
        // The question's words were lost before the answer came: no reason
        // is left to give, and cancelling keeps its status.
        {"a cancel",
         {"C", "key", "in", "out"},
         "tessarine: standard output could not be written; the run was cancelled: nothing was changed\n",
         "kept",
         0,
         "c\n"},
        {"the usage",
         {"C", "key", "in"},
         "tessarine: Missed arguments; tessarine --help and man tessarine say how to run it\n",
         nullptr,
         2},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"out", "k"})
            fs::remove(folder / name);
        if (!c.answer.empty())
            write_file(folder / "out", std::string("kept"));
        started_run started = start(c.args, {.stdout_full = true, .given = c.answer});
        program_result r = finish(started);
        EXPECT_EQ(without_warnings(r.err), c.err);
        EXPECT_EQ(r.status, c.status);
        if (c.made == nullptr) {
            EXPECT_FALSE(fs::exists(folder / "out"));
        } else if (c.made == std::string("out")) {
            EXPECT_EQ(read_file(folder / "out"), reference_file(key, data, true));
        } else if (c.made == std::string("kept")) {
            EXPECT_EQ(read_file(folder / "out"), bytes({'k', 'e', 'p', 't'}));
        } else {
            EXPECT_EQ(fs::file_size(folder / "k"), 1024u);
        }
    }
}

// Words on standard error about what may not be meant, never refusals: the
// run, its standard output and its result stay as they were.
TEST_F(Cli, WarningsChangeNothingElse)
{
    bytes text_key = {'c', 'o', 'r', 'r', 'e', 'c', 't', 'h', 'o', 'r', 's', 'e', 'b', 'a', 't', 't'};
    data = random_bytes(48, 44); // whole blocks, for deciphering too
    write_file(folder / "in", data);
    struct {
        const char* name;
        std::vector<std::string> args;
        mode_t key_mode;
        bool text;
        std::string warnings;
    } cases[] = {
        {"a private key", {"C", "key", "in", "out"}, 0600, false, ""},
        {"a key others can read",
         {"C", "key", "in", "out"},
         0644,
         false,
         "tessarine: warning: the key file key can be read by other users: anyone who can read it can decipher\n"},
        {"a key of text, enciphering",
         {"C", "key", "in", "out"},
         0600,
         true,
         "tessarine: warning: the key file key holds only bytes below 0x80: at block size 16 the top 4 bit planes "
         "of the data are only moved, not mixed\n"},
        {"a key of text, deciphering", {"D", "key", "in", "out"}, 0600, true, ""},
        {"a mode word that deciphers",
         {"encrypt", "key", "in", "out"},
         0600,
         false,
         "tessarine: warning: MODE \"encrypt\" deciphers: only C or c enciphers\n"},
        {"a mode word that enciphers",
         {"cipher", "key", "in", "out"},
         0600,
         false,
         "tessarine: warning: MODE \"cipher\" enciphers: only its first letter counts\n"},
        {"a fifth argument that shows nothing",
         {"C", "key", "in", "out", "--progress"},
         0600,
         false,
         "tessarine: warning: the fifth argument \"--progress\" shows no progress: only one that begins with a "
         "lower-case p does\n"},
    };
    for (auto& c : cases) {
        bytes used = c.text ? text_key : key;
        write_file(folder / "key", used);
        chmod((folder / "key").c_str(), c.key_mode);
        fs::remove(folder / "out");
        program_result r = run(c.args);
        bool encipher = c.args[0][0] == 'C' || c.args[0][0] == 'c';
        EXPECT_EQ(r.out, summary(encipher, "key", "in", "out") + completion(encipher)) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.err, c.warnings) << c.name;
        EXPECT_EQ(read_file(folder / "out"), reference_file(used, data, encipher)) << c.name;
    }
}

TEST_F(Cli, EmptyKeyStopsBeforeAnyQuestion)
{
    write_file(folder / "empty", bytes{});
    write_file(folder / "out", std::string("kept"));
    program_result r = run({"C", "empty", "in", "out"}, "o\n");
    EXPECT_EQ(r.out,
              summary(true, "empty", "in", "out") +
                  "\nThe key file empty is empty or its size cannot be determined; The process will terminate\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(folder / "out"), bytes({'k', 'e', 'p', 't'}));
}

// A device is written as it comes: no question about it. An input of many
// chunks and one of less than one write fail all the same, at the first.
TEST_F(Cli, WriteErrorIsNoCompletion)
{
    for (const bytes& input : {random_bytes(3 << 20, 5), data}) {
        SCOPED_TRACE(input.size());
        write_file(folder / "in", input);
        program_result r = run({"C", "key", "in", "/dev/full"});
        EXPECT_EQ(r.out, summary(true, "key", "in", "/dev/full") +
                             "\nThe file /dev/full could not be written (No space left on device); The process will "
                             "terminate\n");
        EXPECT_EQ(r.status, 1);
    }
}

// A directory as the input, the key or the output is named as the file
// that could not be read or written; as the output it is refused before the
// question, and no answer makes it a file.
TEST_F(Cli, DirectoriesAreReportedByName)
{
    fs::create_directory(folder / "dir");
    struct {
        const char* key;
        const char* input;
        const char* output;
        std::string refusal;
    } cases[] = {
        {"key", "dir", "out", read_error("dir", "Is a directory")},
        {"dir", "in", "out", read_error("dir", "Is a directory")},
        {"key", "in", "dir", "\nThe file dir could not be written (Is a directory); The process will terminate\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.input + " " + c.output);
        program_result r = run({"C", c.key, c.input, c.output}, "o\n");
        EXPECT_EQ(r.out, summary(true, c.key, c.input, c.output) + c.refusal);
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(fs::exists(folder / "out"));
        EXPECT_TRUE(fs::is_empty(folder / "dir"));
    }
}

} // namespace
