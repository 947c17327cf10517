// Files that change, are shared or are not regular files while a run holds
// them: each case is made deterministic by holding the run at its question
// or part way through its input, changing the files, and letting it go on.
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::string refusal(const std::string& text)
{
    return std::string("\n").append(text).append("; The process will terminate\n");
}

struct SharedFiles : files_test {
    SharedFiles() : files_test(random_bytes(16, 51), random_bytes(100, 52)) { std::signal(SIGPIPE, SIG_IGN); }
    bytes whole() const { return reference_file(key, data, true); }
};

// Another version of the file written over it in place, and its times put
// back as touch -r, cp -p and rsync -t put them: the change time cannot be
// put back, since the reset itself moves it. Its clock is coarse, so a reset
// in the tick the file last changed in is made again until it shows.
void rewrite_with_times_put_back(const fs::path& in, const bytes& other, const struct stat& before)
{
    int fd = open(in.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    struct stat now = {};
    do
        ASSERT_EQ(futimens(fd, times), 0);
    while (fstat(fd, &now) == 0 && now.st_ctim.tv_sec == before.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
    close(fd);
    ASSERT_EQ(now.st_size, before.st_size);
    ASSERT_EQ(now.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Between the answer and the first write, the files are looked at again:
// the key is read again, the input must be there unchanged, and the output
// must be the file that was asked about. Each case holds the run at its
// question, changes the files, answers, and checks what was said and what
// the files hold after it.
TEST_F(SharedFiles, FilesChangedWhileTheQuestionWaits)
{
    // The key's resumed cases find the cut of a run with a 1024-byte key: a
    // resume point of that key's blocks read against a 16-byte key's would
    // wrap.
    bytes large_key = mixing_key(1024, 53), long_input = random_bytes(2 << 20, 54);
    write_file(folder / "in", long_input);
    write_file(folder / "key", large_key);
    ASSERT_EQ(run({"C", "key", "in", "out"}).status, 0);
    bytes cut = read_file(folder / "out");
    cut.resize(1000037);

    // A change gets the input as the run found it, so that one that rewrites
    // it can put its times back as they were.
    using change = std::function<void(const fs::path& folder, const struct stat& input_at_start)>;
    auto new_key = [](const bytes& other) -> change {
        return [other](const fs::path& f, const struct stat&) { write_file(f / "key", other); };
    };
    auto removed = [](const char* name) -> change {
        return [name](const fs::path& f, const struct stat&) { fs::remove(f / name); };
    };
    auto input_resized = [](std::uintmax_t size) -> change {
        return [size](const fs::path& f, const struct stat&) { fs::resize_file(f / "in", size); };
    };
    change fifo_for_key = [](const fs::path& f, const struct stat&) {
        ASSERT_EQ(mkfifo((f / "fifo").c_str(), 0600), 0);
        fs::remove(f / "key");
        fs::rename(f / "fifo", f / "key");
    };
    change times_put_back = [](const fs::path& f, const struct stat& input_at_start) {
        auto size = static_cast<std::size_t>(input_at_start.st_size);
        rewrite_with_times_put_back(f / "in", random_bytes(size, 61), input_at_start);
    };
    change link_to_input = [](const fs::path& f, const struct stat&) {
        fs::remove(f / "out");
        fs::create_symlink("in", f / "out");
    };
    change link_to_key = [](const fs::path& f, const struct stat&) {
        fs::remove(f / "out");
        fs::create_hard_link(f / "key", f / "out");
    };
    const bytes kept = {'k', 'e', 'p', 't'};
    const std::string key_changed = refusal("The key file key changed while it was read");
    const std::string input_changed = refusal("The input file in changed while it was read");
    const std::string replaced =
        refusal("The output file out was replaced or removed while the question waited; nothing was written");
    using files = std::vector<std::pair<const char*, bytes>>;
    const files still_cut = {{"out", cut}}, still_kept = {{"out", kept}}, untouched = {{"in", data}, {"key", key}};
    struct {
        const char* name;
        bytes input, output; // as the run finds them, beside the key
        change make;
        const char* answer;
        std::string after_question; // what it prints after the question
        int status;
        files after; // files, and what they hold afterwards
    } cases[] = {
        {"key of another size", long_input, cut, new_key(large_key), "r\n", key_changed, 1, still_cut},
        {"key of the same size, other bytes", long_input, cut, new_key(random_bytes(16, 55)), "r\n", key_changed, 1,
         still_cut},
        {"key emptied", long_input, cut, new_key(bytes{}), "r\n", key_changed, 1, still_cut},
        // Read at once or not at all: a FIFO would hold the run with the
        // output locked.
        {"key swapped for a FIFO", data, kept, fifo_for_key, "o\n", key_changed, 1, still_kept},
        // Its loss ends the run with the existing output as it was, although
        // the answer was to overwrite it.
        {"key removed", data, kept, removed("key"), "o\n", missing_file("key"), 1, still_kept},
        // The input is open already, and is read as it was opened.
        {"input removed", data, kept, removed("in"), "o\n", completion(true), 0, {{"out", whole()}}},
        {"input truncated", data, kept, input_resized(50), "o\n", input_changed, 1, still_kept},
        // An empty input is measured like any other.
        {"input empty, then grown", bytes{}, kept, input_resized(100), "o\n", input_changed, 1, still_kept},
        {"input rewritten, its times put back", data, kept, times_put_back, "o\n", input_changed, 1, still_kept},
        // Nothing is written through what now stands at the output's path.
        {"output swapped for a symbolic link to the input", data, kept, link_to_input, "o\n", replaced, 1, untouched},
        {"output swapped for a hard link to the key", data, kept, link_to_key, "o\n", replaced, 1, untouched},
        {"output removed", data, kept, removed("out"), "o\n", replaced, 1, untouched},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", answered " + c.answer[0]);
        // Removed before they are written: a link or a FIFO that the case
        // before left is not written through.
        for (auto [name, content] : {std::pair{"key", &key}, {"in", &c.input}, {"out", &c.output}}) {
            fs::remove(folder / name);
            write_file(folder / name, *content);
        }
        struct stat input_at_start = {};
        ASSERT_EQ(stat((folder / "in").c_str(), &input_at_start), 0);
        started_run held = start({"C", "key", "in", "out"});
        hold_at_question(held);
        c.make(folder.path, input_at_start);
        give(held, c.answer);
        program_result r = finish(held);
        EXPECT_EQ(r.out, summary(true, "key", "in", "out") + question + c.after_question);
        EXPECT_EQ(r.status, c.status);
        for (auto& [name, content] : c.after) {
            bytes now = read_file(folder / name);
            EXPECT_TRUE(now == content) << name << " holds " << now.size() << " bytes, not " << content.size();
        }
    }
}

// A terminal would show the ciphertext instead of keeping it, whether it is
// standard output or not. (An output that is standard output or standard
// error itself is among the refusals of another file of the run.)
TEST_F(SharedFiles, OutputThatIsATerminalIsRefused)
{
    chmod((folder / "key").c_str(), 0600); // nothing but the refusal on the screen
    terminal_run on_screen = run_on_terminal({"C", "key", "in", "/dev/stdout"}, folder.path, "");
    EXPECT_EQ(on_screen.screen, summary(true, "key", "in", "/dev/stdout") +
                                    refusal("The output file /dev/stdout is the program's standard output, where its "
                                            "messages go"));
    EXPECT_EQ(on_screen.status, 1);
    terminal_run tty = run_on_terminal({"C", "key", "in", "/dev/tty"}, folder.path, "", true);
    EXPECT_EQ(tty.printed, summary(true, "key", "in", "/dev/tty") +
                               refusal("The output file /dev/tty is a terminal, where the result would be shown "
                                       "instead of kept"));
    // Standard error is the terminal, apart from standard output: the copy
    // of the message shows there.
    EXPECT_EQ(tty.screen, "tessarine: The output file /dev/tty is a terminal, where the result would be shown instead "
                          "of kept\n");
    EXPECT_EQ(tty.status, 1);
}

TEST_F(SharedFiles, SecondRunOnTheSameOutputIsRefused)
{
    write_file(folder / "in", random_bytes(8 << 20, 56));
    ASSERT_EQ(run({"C", "key", "in", "whole"}).status, 0);
    std::string busy = refusal("The output file out is in use by another run; nothing was changed");
    struct {
        const char* name;
        bool mid_run;
        const char* answer;
    } cases[] = {
        {"at the question, overwriting", false, "o\n"},
        {"at the question, resuming", false, "r\n"},
        {"mid-run, overwriting", true, "o\n"},
        {"mid-run, resuming", true, "r\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(folder / "out");
        if (!c.mid_run)
            write_file(folder / "out", bytes{});
        started_run first = start({"C", "key", "in", "out", "p"});
        c.mid_run ? hold_mid_run(first) : hold_at_question(first);
        bytes before = read_file(folder / "out");
        program_result second = run({"C", "key", "in", "out"}, c.answer);
        EXPECT_EQ(second.out, summary(true, "key", "in", "out") + busy) << c.name;
        EXPECT_EQ(second.status, 1) << c.name;
        EXPECT_TRUE(read_file(folder / "out") == before) << c.name;
        if (!c.mid_run)
            give(first, "o\n");
        EXPECT_EQ(finish(first).status, 0) << c.name;
        EXPECT_TRUE(read_file(folder / "out") == read_file(folder / "whole")) << c.name;
    }
}

TEST_F(SharedFiles, InputChangedMidRunFails)
{
    bytes input = random_bytes(8 << 20, 57);
    write_file(folder / "in", input);
    ASSERT_EQ(run({"C", "key", "in", "whole"}).status, 0);
    bytes whole = read_file(folder / "whole");
    struct {
        const char* name;
        void (*change)(const fs::path& in);
    } cases[] = {
        {"truncated", [](const fs::path& in) { fs::resize_file(in, 4 << 20); }},
        {"appended to", [](const fs::path& in) { fs::resize_file(in, (8 << 20) + 100); }},
        {"rewritten in place, the same size",
         [](const fs::path& in) {
             bytes other = random_bytes(8 << 20, 58);
             int fd = open(in.c_str(), O_WRONLY);
             ASSERT_EQ(write(fd, other.data(), other.size()), static_cast<ssize_t>(other.size()));
             close(fd);
         }},
    };
    for (auto& c : cases) {
        write_file(folder / "in", input);
        // Written long before: a write now is sure to show in its time.
        fs::last_write_time(folder / "in", fs::last_write_time(folder / "in") - std::chrono::hours(1));
        fs::remove(folder / "out");
        started_run held = start({"C", "key", "in", "out", "p"});
        hold_mid_run(held);
        c.change(folder / "in");
        program_result r = finish(held);
        std::string message = refusal("The input file in changed while it was read");
        ASSERT_GE(r.out.size(), message.size());
        EXPECT_EQ(r.out.substr(r.out.size() - message.size()), message) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        bytes out = read_file(folder / "out");
        EXPECT_LT(out.size(), whole.size()) << c.name;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.begin())) << c.name << ": not a prefix";
    }
}

// The chunks read before an edit of the input are written after it: the
// output's times then say nothing of the edit. The run that fails on the
// change leaves nothing that a resume would take for the beginning of the
// new version's result. An output it made is emptied, and a resume writes
// the new version's whole result; one it resumed keeps what it held, and a
// resume of it is refused.
TEST_F(SharedFiles, InputChangedMidRunLeavesNothingToResume)
{
    bytes input = random_bytes(8 << 20, 63);
    write_file(folder / "in", input);
    ASSERT_EQ(run({"C", "key", "in", "old"}).status, 0);
    bytes old = read_file(folder / "old");
    bytes cut(old.begin(), old.begin() + (1 << 20) + 5);
    std::string changed = refusal("The input file in changed while it was read");
    std::string refused = refusal(
        "The output file out cannot be resumed: the status of the input file in changed after the output was last "
        "written (a copy, a move, a new owner or mode, or an edit), so what the output holds cannot be trusted to "
        "continue it; answer o to start afresh; nothing was appended");
    for (bool resumed : {false, true}) {
        SCOPED_TRACE(resumed ? "a resumed output" : "a new output");
        write_file(folder / "in", input);
        fs::remove(folder / "out");
        start_options options;
        if (resumed) {
            write_file(folder / "out", cut);
            options.given = "r\n";
        }
        started_run held = start({"C", "key", "in", "out", "p"}, options);
        hold_mid_run(held);
        // Four bytes of the first block, which is written already.
        int fd = open((folder / "in").c_str(), O_WRONLY);
        ASSERT_EQ(pwrite(fd, "EDIT", 4, 10), 4);
        struct stat edited = {};
        ASSERT_EQ(fstat(fd, &edited), 0);
        close(fd);
        // The chunks held are written in a later tick than the edit.
        wait_for_the_clock_past(edited.st_ctim);
        program_result failed = finish(held);
        ASSERT_GE(failed.out.size(), changed.size());
        EXPECT_EQ(failed.out.substr(failed.out.size() - changed.size()), changed);
        EXPECT_EQ(failed.status, 1);
        bytes left = read_file(folder / "out");
        EXPECT_TRUE(resumed ? left.size() > cut.size() && std::equal(left.begin(), left.end(), old.begin())
                            : left.empty());

        program_result again = run({"C", "key", "in", "out"}, "r\n");
        EXPECT_EQ(again.out, summary(true, "key", "in", "out") + question + (resumed ? refused : completion(true)));
        EXPECT_EQ(again.status, resumed ? 1 : 0);
        if (resumed) {
            EXPECT_TRUE(read_file(folder / "out") == left);
        } else {
            ASSERT_EQ(run({"C", "key", "in", "new"}).status, 0);
            EXPECT_TRUE(read_file(folder / "out") == read_file(folder / "new"));
        }
    }
}

// An output that is a FIFO holds the run in a write until its reader reads:
// the input changed while the second chunk after the first block is being
// written ends the run at that chunk's end, one block past 512 KiB at 1024.
TEST_F(SharedFiles, InputChangedWhileAFifoHoldsTheOutputFails)
{
    write_file(folder / "key", mixing_key(1024, 61));
    write_file(folder / "in", random_bytes(2 << 20, 62));
    ASSERT_EQ(run({"C", "key", "in", "whole"}).status, 0);
    bytes whole = read_file(folder / "whole");
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    started_run held = start({"C", "key", "in", "fifo"}, {.one_core = true});
    int fd = open((folder / "fifo").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    bytes received(whole.size());
    std::size_t got = 0;
    // Past the second chunk's start, and more than a pipe holds short of its end.
    while (got < 300000) {
        ssize_t count = read(fd, received.data() + got, 300000 - got);
        ASSERT_GT(count, 0);
        got += static_cast<std::size_t>(count);
    }
    fs::resize_file(folder / "in", (2 << 20) + 1);
    for (ssize_t count; (count = read(fd, received.data() + got, received.size() - got)) > 0;)
        got += static_cast<std::size_t>(count);
    close(fd);
    program_result r = finish(held);
    EXPECT_EQ(r.out, summary(true, "key", "in", "fifo") + refusal("The input file in changed while it was read"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(got, 1024u + 2 * (256u << 10));
    EXPECT_TRUE(std::equal(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(got), whole.begin()));
}

// Mid-run; at the question, see FilesChangedWhileTheQuestionWaits.
TEST_F(SharedFiles, InputRewrittenWithItsTimesPutBackFails)
{
    bytes input = random_bytes(8 << 20, 60);
    write_file(folder / "in", input);
    ASSERT_EQ(run({"C", "key", "in", "whole"}).status, 0);
    bytes whole = read_file(folder / "whole");
    std::string message = refusal("The input file in changed while it was read");
    struct stat before = {};
    ASSERT_EQ(stat((folder / "in").c_str(), &before), 0);
    started_run held = start({"C", "key", "in", "out", "p"});
    hold_mid_run(held);
    rewrite_with_times_put_back(folder / "in", random_bytes(8 << 20, 61), before);
    program_result r = finish(held);
    ASSERT_GE(r.out.size(), message.size());
    EXPECT_EQ(r.out.substr(r.out.size() - message.size()), message);
    EXPECT_EQ(r.status, 1);
    bytes out = read_file(folder / "out");
    EXPECT_LT(out.size(), whole.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.begin())) << "not a prefix";
}

// The run's result must be where the user will look for it: an output
// removed or replaced while it was written fails the run, and the file now
// at the path is left as it is.
TEST_F(SharedFiles, OutputReplacedMidRunFails)
{
    write_file(folder / "in", random_bytes(8 << 20, 59));
    std::string lost = refusal("The output file out was replaced or removed while it was written; its result is lost");
    for (bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "removed");
        fs::remove(folder / "out");
        started_run held = start({"C", "key", "in", "out", "p"});
        hold_mid_run(held);
        fs::remove(folder / "out");
        if (replaced)
            write_file(folder / "out", std::string("other"));
        program_result r = finish(held);
        ASSERT_GE(r.out.size(), lost.size());
        EXPECT_EQ(r.out.substr(r.out.size() - lost.size()), lost);
        EXPECT_EQ(r.out.find("completed"), std::string::npos);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(fs::exists(folder / "out"), replaced);
        if (replaced) {
            EXPECT_EQ(read_file(folder / "out"), bytes({'o', 't', 'h', 'e', 'r'}));
        }
    }
}

// Another program that cuts the output or writes past its end while the run
// writes it (kill -STOP, truncate, kill -CONT) leaves no whole result: the
// run fails, whether it was resuming or not.
TEST_F(SharedFiles, OutputCutOrGrownMidRunFails)
{
    write_file(folder / "in", random_bytes(8 << 20, 62));
    ASSERT_EQ(run({"C", "key", "in", "whole"}).status, 0);
    bytes whole = read_file(folder / "whole");
    std::string changed = refusal("The output file out was changed by another program while it was written");
    struct {
        const char* name;
        void (*change)(const fs::path& out);
    } cases[] = {
        {"emptied", [](const fs::path& out) { fs::resize_file(out, 0); }},
        {"cut by a block", [](const fs::path& out) { fs::resize_file(out, fs::file_size(out) - 16); }},
        {"grown", [](const fs::path& out) { fs::resize_file(out, fs::file_size(out) + 100); }},
    };
    for (auto& c : cases)
        for (bool resumed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (resumed ? ", resumed" : ""));
            fs::remove(folder / "out");
            if (resumed)
                write_file(folder / "out", bytes(whole.begin(), whole.begin() + 1000037));
            started_run held = start({"C", "key", "in", "out", "p"});
            if (resumed) {
                hold_at_question(held);
                give(held, "r\n");
            }
            hold_mid_run(held);
            c.change(folder / "out");
            program_result r = finish(held);
            ASSERT_GE(r.out.size(), changed.size());
            EXPECT_EQ(r.out.substr(r.out.size() - changed.size()), changed);
            EXPECT_EQ(r.out.find("completed"), std::string::npos);
            EXPECT_EQ(r.status, 1);
        }
}

// A FIFO's other end, served from a thread. Whatever the run does, the end
// is released at the last so that the thread never waits for ever.
struct fifo_peer {
    fs::path path;
    std::thread thread;
    bytes received;

    fifo_peer(const fs::path& fifo, const bytes* to_send) : path(fifo)
    {
        if (mkfifo(fifo.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo");
        thread = std::thread([this, to_send] {
            int fd = open(path.c_str(), to_send ? O_WRONLY : O_RDONLY);
            if (to_send) {
                if (write(fd, to_send->data(), to_send->size()) < 0)
                    return close(fd), void();
            } else {
                std::uint8_t chunk[4096];
                for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;)
                    received.insert(received.end(), chunk, chunk + got);
            }
            close(fd);
        });
    }
    // Everything the reader received, once the writer has closed its end.
    const bytes& wait()
    {
        if (thread.joinable())
            thread.join();
        return received;
    }
    ~fifo_peer()
    {
        int release = open(path.c_str(), O_RDWR | O_NONBLOCK);
        wait();
        close(release);
        fs::remove(path);
    }
};

TEST_F(SharedFiles, FifosStreamWithoutAQuestion)
{
    {
        fifo_peer writer(folder / "fifo", &data);
        program_result r = run({"C", "key", "fifo", "out"});
        EXPECT_EQ(r.out, summary(true, "key", "fifo", "out") + completion(true));
        EXPECT_EQ(read_file(folder / "out"), whole());
    }
    {
        fifo_peer reader(folder / "fifo", nullptr);
        program_result r = run({"C", "key", "in", "fifo"}, "o\n");
        EXPECT_EQ(r.out, summary(true, "key", "in", "fifo") + completion(true));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(reader.wait(), whole());
    }
    program_result r = run({"C", "key", "in", "/dev/null"});
    EXPECT_EQ(r.out, summary(true, "key", "in", "/dev/null") + completion(true));
}

// An input whose size cannot be known ahead, or reads 0 while it holds data,
// cannot be checked against an output to resume.
TEST_F(SharedFiles, ResumeFromAnInputOfUnknownSizeIsRefused)
{
    bytes existing = whole();
    existing.resize(37);
    // Even an empty output: the run could not tell whether the input is the
    // one it was meant to complete.
    for (const bytes& held : {existing, bytes{}}) {
        write_file(folder / "out", held);
        fifo_peer writer(folder / "fifo", &data);
        program_result r = run({"C", "key", "fifo", "out"}, "r\n");
        EXPECT_EQ(r.out, summary(true, "key", "fifo", "out") + question +
                             refusal("The output file out cannot be resumed: the size of the input file fifo cannot "
                                     "be known ahead; nothing was appended"))
            << held.size();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(folder / "out"), held);
    }
    write_file(folder / "out", existing);
    program_result r = run({"C", "key", "/proc/version", "out"}, "r\n");
    EXPECT_EQ(r.out, summary(true, "key", "/proc/version", "out") + question +
                         refusal("The output file out was not written with this key, mode and input; nothing was "
                                 "appended"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(folder / "out"), existing);
}

// procfs and sysfs tell a size of 0 or of a page, whatever a file of theirs
// holds: it is read as a stream, to its end, as a pipe is.
TEST_F(SharedFiles, KernelFilesAreReadAsStreams)
{
    for (const char* path : {"/proc/version", "/sys/devices/system/cpu/possible"}) {
        if (!fs::exists(path))
            continue; // no sysfs in this container
        SCOPED_TRACE(path);
        bytes content = read_file(path);
        ASSERT_FALSE(content.empty());
        fs::remove(folder / "out");
        program_result r = run({"C", "key", path, "out"});
        EXPECT_EQ(r.out, summary(true, "key", path, "out") + completion(true));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(folder / "out"), reference_file(key, content, true));
        // Such a file cannot be checked against an output to resume, even an
        // empty one.
        write_file(folder / "out", bytes{});
        r = run({"C", "key", path, "out"}, "r\n");
        EXPECT_EQ(r.out, summary(true, "key", path, "out") + question +
                             refusal(std::string("The output file out cannot be resumed: the size of the input file ") +
                                     path + " cannot be known ahead; nothing was appended"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(folder / "out"), bytes{});
    }
}

// The answer is read from standard input: when that is the input too, the
// answer would be taken out of the data, so nothing is asked or read.
TEST_F(SharedFiles, AnswerThatWouldComeOutOfTheInputIsRefused)
{
    std::string answer_and_data = std::string("o").append(data.begin(), data.end());
    write_file(folder / "ad", answer_and_data);
    std::string refused = refusal("The output file out exists, and the answer to the question would be read from "
                                  "the input file /dev/stdin itself, which is also standard input; nothing was "
                                  "changed");
    for (bool from_file : {false, true}) {
        SCOPED_TRACE(from_file ? "standard input from a file" : "standard input from a pipe");
        write_file(folder / "out", std::string("kept"));
        start_options options;
        std::string ad = (folder / "ad").string();
        options.stdin_file = from_file ? ad.c_str() : nullptr;
        if (!from_file)
            options.given = answer_and_data;
        started_run started = start({"C", "key", "/dev/stdin", "out"}, options);
        program_result r = finish(started);
        EXPECT_EQ(r.out, summary(true, "key", "/dev/stdin", "out") + refused);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(folder / "out"), bytes({'k', 'e', 'p', 't'}));
    }
    // With no output to ask about, standard input is just the input.
    fs::remove(folder / "out");
    program_result r = run({"C", "key", "/dev/stdin", "out"}, std::string(data.begin(), data.end()));
    EXPECT_EQ(r.out, summary(true, "key", "/dev/stdin", "out") + completion(true));
    EXPECT_EQ(read_file(folder / "out"), whole());
}

// Nor may the answer come out of the output: from an existing output given
// as standard input, under any name, its own first byte would overwrite or
// resume it. Nothing is asked or read, whatever that byte is.
TEST_F(SharedFiles, AnswerThatWouldComeOutOfTheOutputIsRefused)
{
    std::string output = (folder / "out").string(), link = (folder / "link").string();
    for (const char* held : {"o kept", "r kept", "c kept"})
        for (const std::string& standard_input : {output, link}) {
            SCOPED_TRACE(std::string(held) + " from " + standard_input);
            write_file(folder / "out", std::string(held));
            fs::remove(folder / "link");
            fs::create_hard_link(folder / "out", folder / "link");
            started_run started = start({"C", "key", "in", "out"}, {.stdin_file = standard_input.c_str()});
            program_result r = finish(started);
            EXPECT_EQ(r.out, summary(true, "key", "in", "out") +
                                 refusal("The output file out exists, and the answer to the question would be read "
                                         "from the output file itself, which is also standard input; nothing was "
                                         "changed"));
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(read_file(folder / "out"), bytes(held, held + std::strlen(held)));
        }
}

// An answer that another program gives on a pipe it left without blocking
// (O_NONBLOCK, shared with the program's standard input) comes when it
// comes: the run waits for it at the question, as it does on a blocking
// pipe. Only the pipe's end is no answer.
TEST_F(SharedFiles, AnswerOnANonBlockingPipeIsWaitedFor)
{
    struct {
        const char* answer; // nullptr: the pipe is closed instead
        std::string after;
        bytes result;
    } cases[] = {
        {"o\n", completion(true), whole()},
        {"c\n", "", bytes({'k', 'e', 'p', 't'})},
        {nullptr, refusal("No answer was given; the output file out is left as it was"), bytes({'k', 'e', 'p', 't'})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.answer ? c.answer : "closed");
        write_file(folder / "out", std::string("kept"));
        started_run held = start({"C", "key", "in", "out"}, {.stdin_nonblocking = true});
        hold_at_question(held);
        if (c.answer)
            give(held, c.answer);
        program_result r = finish(held);
        EXPECT_EQ(r.out, summary(true, "key", "in", "out") + question + c.after);
        EXPECT_EQ(r.status, c.answer ? 0 : 1);
        EXPECT_EQ(read_file(folder / "out"), c.result);
    }
}

// A key file is read at once or not at all: a FIFO would hold the run at
// the start (after the question, see FilesChangedWhileTheQuestionWaits).
TEST_F(SharedFiles, KeyThatIsAFifoIsRefusedWithoutWaiting)
{
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    program_result r = run({"C", "fifo", "in", "out"});
    EXPECT_EQ(r.out, summary(true, "fifo", "in", "out") +
                         refusal("The key file fifo is empty or its size cannot be determined"));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(folder / "out"));
}

// Someone else's file put at the output's path between the look and the
// creation is never taken for a new output: it is asked about.
TEST_F(SharedFiles, OutputCreatedMeanwhileIsAskedAbout)
{
    if (!runs_natively())
        GTEST_SKIP() << "a preloaded library does not reach a program under the emulator";
    struct {
        const char* answer;
        bytes result;
    } cases[] = {{"c\n", bytes({'t', 'h', 'e', 'i', 'r', 's'})}, {"o\n", whole()}};
    for (auto& c : cases) {
        fs::remove(folder / "out");
        start_options options;
        options.created_first = "theirs";
        started_run held = start({"C", "key", "in", "out"}, options);
        hold_at_question(held);
        give(held, c.answer);
        program_result r = finish(held);
        EXPECT_EQ(r.out, summary(true, "key", "in", "out") + question + (c.answer[0] == 'o' ? completion(true) : ""))
            << c.answer;
        EXPECT_EQ(r.status, 0) << c.answer;
        EXPECT_EQ(read_file(folder / "out"), c.result) << c.answer;
    }
}

} // namespace
