// A user's slips: a key that would leave the data readable, a ciphertext that
// cannot be whole, and outputs more readable than their inputs.
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string weak_key(const std::string& path)
{
    return "\nThe key file " + path +
           " does not hide the data: with it every byte keeps its value and at most moves within its block; use a "
           "key file of another size, with random bytes; The process will terminate\n";
}

std::string copies_key(const std::string& path, int percent)
{
    return "\nThe key file " + path + " barely hides the data: with it " + std::to_string(percent) +
           "% of the bits of the output are bits of the input, copied as they are; use a key file of random bytes, "
           "such as tessarine --new-key FILE makes; The process will terminate\n";
}

// A text padded with zero bytes up to the block size.
bytes padded(const std::string& text, std::size_t size)
{
    bytes key(size, 0);
    std::copy(text.begin(), text.end(), key.begin());
    return key;
}

bytes random_key_copying_too_much(std::size_t size)
{
    for (std::uint32_t seed = 1;; seed++)
        if (bytes key = random_bytes(size, seed); !reference_only_moves_bytes(key) && reference_copies_too_much(key))
            return key;
}

std::string not_whole(const std::string& path, int n)
{
    return "\nThe input file " + path + " is not a whole number of blocks of " + std::to_string(n) +
           " bytes, the block size of this key file: it was cut short, or enciphered with another key file; The "
           "process will terminate\n";
}

// The first 3-byte key from `seed` on that only moves bytes and changes the
// block, or that mixes.
bytes three_byte_key(bool moves_only, std::uint32_t seed)
{
    for (;; seed++) {
        bytes key = random_bytes(3, seed);
        bytes block{1, 2, 3};
        bool moves = reference_only_moves_bytes(key);
        bool usable = moves ? reference_file(key, block, true) != block : !reference_copies_too_much(key);
        if (moves == moves_only && usable)
            return key;
    }
}

struct Refusals : files_test {
    Refusals() : files_test(random_bytes(16, 61), random_bytes(96, 62)) {}
};

TEST_F(Refusals, KeysThatLeaveTheDataReadableCannotEncipher)
{
    bytes rotating = three_byte_key(true, 1);
    data = random_bytes(3072, 62); // whole blocks at every size below
    write_file(folder / "in", data);
    struct {
        const char* name;
        bytes key;
    } cases[] = {
        {"1 byte", random_bytes(1, 63)}, {"1026 bytes", random_bytes(1026, 64)}, {"2 bytes", random_bytes(2, 65)},
        {"64 zero bytes", bytes(64, 0)}, {"1024 zero bytes", bytes(1024, 0)},    {"3 bytes that only rotate", rotating},
    };
    for (auto& c : cases) {
        write_file(folder / "key", c.key);
        fs::remove(folder / "out");
        program_result r = run({"C", "key", "in", "out"});
        EXPECT_EQ(r.out, summary(true, "key", "in", "out") + weak_key("key")) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_FALSE(fs::exists(folder / "out")) << c.name;

        write_file(folder / "out", std::string("kept"));
        r = run({"C", "key", "in", "out"}, "o\n");
        EXPECT_EQ(r.out, summary(true, "key", "in", "out") + weak_key("key")) << c.name;
        EXPECT_EQ(read_file(folder / "out"), bytes({'k', 'e', 'p', 't'})) << c.name;

        // Such a key can only have made files that it deciphers.
        fs::remove(folder / "out");
        r = run({"D", "key", "in", "out"});
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(read_file(folder / "out"), reference_file(c.key, data, false)) << c.name;
    }
    // Of 3 bytes, "abc": a key that only rotates deciphers it into the same
    // three letters in another order, and one that mixes enciphers it.
    const bytes abc{'a', 'b', 'c'};
    write_file(folder / "in", abc);
    struct {
        const char* name;
        bytes key;
        bool encipher;
    } three_bytes[] = {
        {"3 bytes that only rotate, deciphering", rotating, false},
        {"3 bytes that mix, enciphering", three_byte_key(false, 1), true},
    };
    for (auto& c : three_bytes) {
        SCOPED_TRACE(c.name);
        write_file(folder / "key", c.key);
        fs::remove(folder / "out");
        ASSERT_EQ(run({c.encipher ? "C" : "D", "key", "in", "out"}).status, 0);
        bytes out = read_file(folder / "out");
        EXPECT_EQ(out, reference_file(c.key, abc, c.encipher));
        std::sort(out.begin(), out.end());
        EXPECT_EQ(out == abc, !c.encipher);
    }
}

// Keys that mix, but so little that most output bits are input bits: a
// password padded with zeros, a zero key with one byte set. Random keys
// from 16 bytes on, and keys of text from 256 on, are never refused.
TEST_F(Refusals, KeysThatCopyMostBitsCannotEncipher)
{
    data = random_bytes(3072, 66);
    write_file(folder / "in", data);
    bytes one_byte_set(1024, 0);
    one_byte_set[500] = 0x5a;
    struct {
        const char* name;
        bytes key;
        int percent; // of the bits copied; -1: not refused
    } cases[] = {
        {"hunter2 padded to 1024", padded("hunter2", 1024), 98},
        {"hunter2 padded to 64", padded("hunter2", 64), 85},
        {"a zero key of 1024 with one byte set", one_byte_set, 99},
        {"random 8 bytes that copy too much", random_key_copying_too_much(8), -2},
        {"random 15 bytes that copy too much", random_key_copying_too_much(15), -2},
        {"random 16 bytes", random_bytes(16, 67), -1},
        {"random 17 bytes", random_bytes(17, 68), -1},
        {"random 1024 bytes", random_bytes(1024, 69), -1},
        {"one letter repeated, 256 bytes", bytes(256, 'e'), -1},
    };
    for (auto& c : cases) {
        write_file(folder / "key", c.key);
        fs::remove(folder / "out");
        program_result r = run({"C", "key", "in", "out"});
        if (c.percent == -1) {
            EXPECT_EQ(r.status, 0) << c.name;
            if (c.key.size() < 64) {
                EXPECT_EQ(read_file(folder / "out"), reference_file(c.key, data, true)) << c.name;
            }
            continue;
        }
        int percent = c.percent;
        if (percent == -2)
            percent = 100 * reference_copied_bits(c.key) / (8 * static_cast<int>(c.key.size()));
        EXPECT_EQ(r.out, summary(true, "key", "in", "out") + copies_key("key", percent)) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_FALSE(fs::exists(folder / "out")) << c.name;
        // Deciphering is never refused: such a key can have made files.
        bytes enciphered = random_bytes(4 * c.key.size(), 70);
        write_file(folder / "enciphered", enciphered);
        r = run({"D", "key", "enciphered", "out"});
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(read_file(folder / "out"), reference_file(c.key, enciphered, false)) << c.name;
    }
    // Inputs of a few blocks are judged by the screen, long ones from the
    // matrices that their run makes first (3 blocks above, 600 here, at
    // block size 1024): the same verdict and the same share.
    write_file(folder / "in", random_bytes(600 * 1024, 71));
    write_file(folder / "key", padded("hunter2", 1024));
    fs::remove(folder / "out");
    program_result r = run({"C", "key", "in", "out"});
    EXPECT_EQ(r.out, summary(true, "key", "in", "out") + copies_key("key", 98));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(folder / "out"));
}

// A ciphertext cut short, or made with a key file of another size, is
// refused before the question. Through a pipe the length shows only at the
// end: the whole blocks are written, the cut one is not. Enciphering takes
// any length.
TEST_F(Refusals, CiphertextThatIsNotWholeBlocksCannotBeDeciphered)
{
    bytes enciphered = reference_file(key, data, true); // 96 bytes
    bytes cut(enciphered.begin(), enciphered.end() - 5);
    bytes deciphered = reference_file(key, enciphered, false);
    const bytes kept{'k', 'e', 'p', 't'};
    struct {
        const char* name;
        bool encipher;
        bytes key, input;
        bool piped;    // the input through standard input, not a file
        int n;         // of the refusal's message; 0 where the run completes
        bool existing; // an output holding "kept", answered o
        bytes after;   // what the output holds after
    } cases[] = {
        {"cut short", false, key, cut, false, 16, true, kept},
        {"a key file of another size", false, random_bytes(17, 66), enciphered, false, 17, true, kept},
        {"cut short, through a pipe", false, key, cut, true, 16, false,
         bytes(deciphered.begin(), deciphered.begin() + 80)},
        {"enciphering what is cut short", true, key, cut, false, 0, false, reference_file(key, cut, true)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(folder / "key", c.key);
        write_file(folder / "in", c.input);
        fs::remove(folder / "out");
        if (c.existing)
            write_file(folder / "out", kept);
        std::string input = c.piped ? "/dev/stdin" : "in";
        std::string given = c.piped ? std::string(c.input.begin(), c.input.end()) : "o\n";
        program_result r = run({c.encipher ? "C" : "D", "key", input, "out"}, given);
        EXPECT_EQ(r.status, c.n > 0 ? 1 : 0);
        if (c.n > 0) {
            EXPECT_EQ(r.out, summary(c.encipher, "key", input, "out") + not_whole(input, c.n));
        }
        EXPECT_EQ(read_file(folder / "out"), c.after);
    }
}

// An output that is another file of the run is refused before a byte is
// written, and every file keeps what it held: the input or the key under
// another name, the program's standard output, where its words go, or its
// standard error, where their copies and the warnings go. Standard output
// that is the output gets no word at all, not even the refusal, which
// standard error alone says: an earlier ciphertext given as both
// (`tessarine C key in out.cod >>out.cod`) keeps its bytes; nothing is
// written into standard error as the output (2>out.cod, or 2>>out.cod with
// OUTPUT out.cod), not even the warning about the key that others can read.
TEST_F(Refusals, OutputThatIsAnotherFileOfTheRunIsRefused)
{
    fs::create_hard_link(folder / "in", folder / "hard");
    fs::create_symlink("in", folder / "soft");
    write_file(folder / "out.cod", bytes{});
    fs::create_hard_link(folder / "out.cod", folder / "link.cod");
    const bytes earlier = random_bytes(64, 9);
    const std::string cod = (folder / "out.cod").string(), answer = (folder / "answer").string();
    write_file(answer, std::string("o\n"));
    auto same = [](const std::string& output, const std::string& role, const std::string& other) {
        return "The output file " + output + " is the same file as the " + role + " file " + other;
    };
    auto standard_output = [](const std::string& output) {
        return "The output file " + output + " is the program's standard output, where its messages go";
    };
    auto standard_error = [](const std::string& output) {
        return "The output file " + output + " is the program's standard error, where its failures and notes go";
    };
    enum streams {
        apart,           // standard output and standard error pipes of their own
        stdout_appended, // >>out.cod, the words on standard error
        stdout_piped,    // a pipe, the words on standard error
        stderr_appended, // 2>>out.cod, the answer from a file
    };
    struct {
        const char* input;
        const char* output;
        streams how;
        bytes held; // by out.cod, before and after
        const char* answer;
        std::string refusal;
    } cases[] = {
        {"in", "./in", apart, {}, "o\n", same("./in", "input", "in")},
        {"in", "hard", apart, {}, "o\n", same("hard", "input", "in")},
        {"in", "soft", apart, {}, "o\n", same("soft", "input", "in")},
        {"soft", "in", apart, {}, "o\n", same("in", "input", "soft")},
        {"in", "./key", apart, {}, "o\n", same("./key", "key", "key")},
        {"in", "out.cod", stdout_appended, earlier, "o\n", standard_output("out.cod")},
        {"in", "/dev/stdout", stdout_appended, earlier, "o\n", standard_output("/dev/stdout")},
        // Resuming into a pipe: the message names the output, not the input.
        {"in", "/dev/stdout", stdout_piped, {}, "r\n", standard_output("/dev/stdout")},
        {"in", "/dev/stderr", stderr_appended, {}, "", standard_error("/dev/stderr")},
        {"in", "out.cod", stderr_appended, {}, "", standard_error("out.cod")},
        {"in", "out.cod", stderr_appended, {'k', 'e', 'p', 't'}, "", standard_error("out.cod")},
        {"in", "link.cod", stderr_appended, {'k', 'e', 'p', 't'}, "", standard_error("link.cod")},
        {"in", "/proc/self/fd/2", stderr_appended, {'k', 'e', 'p', 't'}, "", standard_error("/proc/self/fd/2")},
    };
    for (auto& c : cases) {
        const char* named[] = {"streams apart", ">>out.cod", "standard output a pipe", "2>>out.cod"};
        SCOPED_TRACE(std::string(c.input) + " to " + c.output + ", " + named[c.how]);
        write_file(folder / "out.cod", c.held);
        start_options options;
        options.given = c.answer;
        if (c.how == stdout_appended) {
            options.stdout_file = cod.c_str();
            options.stdout_appends = true;
        }
        options.words_on_standard_error = c.how == stdout_appended || c.how == stdout_piped;
        if (c.how == stderr_appended) {
            options.given = std::nullopt;
            options.stdin_file = answer.c_str();
            options.stderr_file = cod.c_str();
        }
        started_run started = start({"C", "key", c.input, c.output}, options);
        program_result r = finish(started);
        EXPECT_EQ(r.status, 1);
        if (options.words_on_standard_error) {
            EXPECT_EQ(r.err, "tessarine: " + c.refusal + "\n");
        } else {
            EXPECT_EQ(r.out,
                      summary(true, "key", c.input, c.output) + "\n" + c.refusal + "; The process will terminate\n");
        }
        if (c.how == stdout_piped) {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(read_file(folder / "in"), data);
        EXPECT_EQ(read_file(folder / "key"), key);
        EXPECT_EQ(read_file(folder / "out.cod"), c.held);
    }
}

mode_t mode_of(const fs::path& path)
{
    struct stat info = {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// A new output takes the input's permission bits, as far as the umask lets
// it, whatever kind of file the input is (a pipe's are 0600), and always
// lets its owner read and write it (to resume it); an existing one loses
// whatever the input does not allow, and gains nothing.
TEST_F(Refusals, OutputsAreNoMoreReadableThanTheirInputs)
{
    bytes enciphered = reference_file(key, data, true);
    write_file(folder / "cod", enciphered);
    struct {
        mode_t input, umask, created;
    } cases[] = {
        {0600, 022, 0600}, {0640, 022, 0640}, {0644, 022, 0644}, {0644, 077, 0600}, {0444, 022, 0644},
    };
    for (auto c : cases)
        for (const char* mode : {"C", "D"}) {
            const char* input = mode[0] == 'C' ? "in" : "cod";
            chmod((folder / input).c_str(), c.input);
            fs::remove(folder / "out");
            mode_t saved = umask(c.umask);
            EXPECT_EQ(run({mode, "key", input, "out"}).status, 0);
            umask(saved);
            EXPECT_EQ(mode_of(folder / "out"), c.created) << mode << " from " << std::oct << c.input;
        }
    fs::remove(folder / "out");
    mode_t saved = umask(022);
    EXPECT_EQ(run({"C", "key", "/dev/stdin", "out"}, std::string(data.begin(), data.end())).status, 0);
    umask(saved);
    EXPECT_EQ(mode_of(folder / "out"), 0600u) << "from a pipe";
    EXPECT_EQ(read_file(folder / "out"), enciphered);

    bytes deciphered = reference_file(key, enciphered, false);
    struct {
        mode_t input, existing, after;
    } existing_cases[] = {{0600, 0664, 0600}, {0640, 0664, 0640}, {0644, 0600, 0600}, {0666, 0604, 0604}};
    for (auto c : existing_cases)
        for (const char* mode : {"C", "D"})
            for (const char* answer : {"o\n", "r\n"}) {
                bool encipher = mode[0] == 'C';
                const char* input = encipher ? "in" : "cod";
                const bytes& result = encipher ? enciphered : deciphered;
                chmod((folder / input).c_str(), c.input);
                write_file(folder / "out", bytes(result.begin(), result.begin() + 37));
                chmod((folder / "out").c_str(), c.existing);
                EXPECT_EQ(run({mode, "key", input, "out"}, answer).status, 0);
                EXPECT_EQ(read_file(folder / "out"), result) << mode << answer;
                EXPECT_EQ(mode_of(folder / "out"), c.after)
                    << mode << answer << std::oct << " input " << c.input << " existing " << c.existing;
            }
}

gid_t group_of(const fs::path& path)
{
    struct stat info = {};
    stat(path.c_str(), &info);
    return info.st_gid;
}

// A folder whose set-group-ID bit hands new files its own group, or an
// existing output of another group, would open the result to a group that
// could not read the input: an output keeps the input's group bits only in
// the input's own group, and otherwise its owner's bits alone.
TEST_F(Refusals, OutputOfAnotherGroupIsItsOwnersAlone)
{
    if (getuid() != 0)
        GTEST_SKIP() << "handing files to a group of their own needs root";
    constexpr gid_t other = 4242;
    fs::create_directory(folder / "shared");
    ASSERT_EQ(chown((folder / "shared").c_str(), 0, other), 0);
    ASSERT_EQ(chmod((folder / "shared").c_str(), 02775), 0);
    struct {
        const char* name;
        gid_t input_group;
        mode_t input;
        const char* output;
        bool exists; // of group `other`, mode 0664
        mode_t after;
    } cases[] = {
        {"new, in the folder's group, from an input of another", 0, 0640, "shared/out", false, 0600},
        {"new, from an input that all may read", 0, 0644, "shared/out", false, 0600},
        {"new, in the input's own group", other, 0640, "shared/out", false, 0640},
        {"existing, of another group", 0, 0644, "out", true, 0600},
        {"existing, of the input's group", other, 0640, "out", true, 0640},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(chown((folder / "in").c_str(), 0, c.input_group), 0);
        chmod((folder / "in").c_str(), c.input);
        fs::remove(folder / c.output);
        if (c.exists) {
            write_file(folder / c.output, std::string("kept"));
            ASSERT_EQ(chown((folder / c.output).c_str(), 0, other), 0);
            chmod((folder / c.output).c_str(), 0664);
        }
        mode_t saved = umask(022);
        EXPECT_EQ(run({"C", "key", "in", c.output}, "o\n").status, 0);
        umask(saved);
        EXPECT_EQ(group_of(folder / c.output), other);
        EXPECT_EQ(mode_of(folder / c.output), c.after) << std::oct << mode_of(folder / c.output);
        EXPECT_EQ(read_file(folder / c.output), reference_file(key, data, true));
    }
}

// An output that may be written but not read is still what the user had:
// it is asked about, and it cannot be resumed, since it cannot be checked.
TEST_F(Refusals, OutputThatCannotBeReadIsAskedAboutAndNotResumed)
{
    if (std::string why = why_not_another_user(); !why.empty())
        GTEST_SKIP() << why;
    bytes enciphered = reference_file(key, data, true);
    for (const char* answer : {"c\n", "r\n", "o\n"}) {
        SCOPED_TRACE(answer);
        write_file(folder / "out", bytes(enciphered.begin(), enciphered.begin() + 37));
        chmod((folder / "out").c_str(), 0200);
        start_options as_owner;
        as_owner.unprivileged = true;
        as_owner.given = answer;
        started_run started = start({"C", "key", "in", "out"}, as_owner);
        program_result r = finish(started);
        std::string after = answer[0] == 'o'   ? completion(true)
                            : answer[0] == 'r' ? "\nThe output file out cannot be resumed: it cannot be read, so "
                                                 "what it holds cannot be checked; nothing was appended; The process "
                                                 "will terminate\n"
                                               : "";
        EXPECT_EQ(r.out, summary(true, "key", "in", "out") + question + after);
        EXPECT_EQ(r.status, answer[0] == 'r' ? 1 : 0);
        // Without root the test is the run's user, and reads it only so.
        ASSERT_EQ(chmod((folder / "out").c_str(), 0600), 0);
        EXPECT_EQ(read_file(folder / "out"),
                  answer[0] == 'o' ? enciphered : bytes(enciphered.begin(), enciphered.begin() + 37));
    }
}

} // namespace
