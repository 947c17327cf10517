// Outputs in folders that other users can write, files seen under several
// views, and outputs that exist but are not files to write as usual. The
// users are made up (no account needs to exist): the test, as root, gives
// them their files and runs the program as one of them.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string refusal(const std::string& text) { return "\n" + text + "; The process will terminate\n"; }

constexpr gid_t team = 60000;
constexpr user_ids victim{60001, team}, attacker{60002, team};

std::string name_of(uid_t uid)
{
    const passwd* entry = getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

void give_to(const fs::path& path, uid_t uid, mode_t mode)
{
    if (lchown(path.c_str(), uid, team) != 0)
        throw std::runtime_error("chown " + path.string());
    if (!fs::is_symlink(path) && chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("chmod " + path.string());
}

void make_folder(const fs::path& path, uid_t uid, mode_t mode)
{
    fs::create_directory(path);
    give_to(path, uid, mode);
}

void make_link(const char* target, const fs::path& path, uid_t uid)
{
    fs::create_symlink(target, path);
    give_to(path, uid, 0);
}

// The victim's key and input in a folder only root writes; the victim's own
// folder `mine/`; `shared/` as /tmp is; `team/` as a team's folder is,
// owned by root and the group, with the set-group-ID bit and not sticky;
// `group/`, writable by the group alone; and the attacker's own folder.
// Nothing protects them but the bits of their modes.
struct OtherUsers : files_test {
    OtherUsers() : files_test(random_bytes(16, 71), random_bytes(100, 72)) {}
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "only root can run the program as other users";
        if (std::string why = why_not_another_user(); !why.empty())
            GTEST_SKIP() << why;
        chmod(folder.path.c_str(), 0755);
        give_to(folder / "key", victim.uid, 0600);
        // Open to all, so that no output written here needs narrowing.
        give_to(folder / "in", victim.uid, 0666);
        make_folder(folder / "mine", victim.uid, 0700);
        make_folder(folder / "shared", 0, 01777);
        make_folder(folder / "team", 0, 02775);
        make_folder(folder / "group", 0, 0775);
        make_folder(folder / "theirs", attacker.uid, 0755);
    }
    program_result run_as(const std::optional<user_ids>& user, const std::string& output, const std::string& answer)
    {
        started_run started = start({"C", "key", "in", output}, {.as_user = user, .given = answer});
        return finish(started);
    }
    bytes whole() const { return reference_file(key, data, true); }
};

// Another user's file where others can write may have been put there to
// receive the result: refused before it is opened or asked about, whatever
// kind of file it is, for root too. The runner's own, root's device nodes,
// and a file its owner keeps in a folder only they write, are written.
TEST_F(OtherUsers, AnotherUsersFileInASharedFolderIsRefused)
{
    const std::string planted = "belongs to user " + name_of(attacker.uid) +
                                ", in a folder that others can write: it may have been put there to receive the "
                                "result; nothing was changed";
    struct {
        const char* name;
        const char* output;
        bool fifo;
        uid_t owner;
        std::optional<user_ids> runner;
        bool refused;
    } cases[] = {
        {"a FIFO in a folder like /tmp", "shared/plan.txt", true, attacker.uid, victim, true},
        {"a file in a folder like /tmp, root running", "shared/plan.txt", false, attacker.uid, std::nullopt, true},
        {"a file in the team folder", "team/plan.txt", false, attacker.uid, victim, true},
        {"a FIFO in the team folder", "team/plan.txt", true, attacker.uid, victim, true},
        {"a file in a folder the group writes", "group/plan.txt", false, attacker.uid, victim, true},
        {"the runner's own file in a folder like /tmp", "shared/mine.txt", false, victim.uid, victim, false},
        {"root's file in the team folder", "team/root.txt", false, 0, victim, false},
        {"a file in its owner's own folder", "theirs/drop.txt", false, attacker.uid, victim, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(folder / c.output);
        int reader = -1;
        if (c.fifo) {
            ASSERT_EQ(mkfifo((folder / c.output).c_str(), 0666), 0);
            // The other user's reader, waiting on it before the run starts.
            reader = open((folder / c.output).c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
        } else {
            write_file(folder / c.output, bytes{});
        }
        give_to(folder / c.output, c.owner, 0666);
        program_result r = run_as(c.runner, c.output, "o\n");
        std::string after = c.refused ? refusal(std::string("The output file ") + c.output + " " + planted)
                                      : question + completion(true);
        EXPECT_EQ(r.out, summary(true, "key", "in", c.output) + after);
        EXPECT_EQ(r.status, c.refused ? 1 : 0);
        if (c.fifo) {
            char got[256];
            EXPECT_LE(read(reader, got, sizeof got), 0) << "the reader received the result";
            close(reader);
        } else {
            EXPECT_EQ(read_file(folder / c.output), c.refused ? bytes{} : whole());
        }
    }
    // A device node of the system, as any user.
    program_result r = run_as(victim, "/dev/null", "");
    EXPECT_EQ(r.out, summary(true, "key", "in", "/dev/null") + completion(true));
    EXPECT_EQ(r.status, 0);
}

// A link that another user owns leads wherever they like, and one to
// nothing would create a file where it points: neither is followed. The
// runner's own link to a file, and root's, are.
TEST_F(OtherUsers, SymbolicLinksOfOthersAndToNothingAreRefused)
{
    const std::string of_other = "belongs to user " + name_of(attacker.uid) + ", who decides where it leads";
    make_link("/dev/null", folder / "team/backup.cod", attacker.uid);
    make_link("../shared/plan.txt", folder / "team/plan.txt", attacker.uid);
    make_link("../team/backup.cod", folder / "mine/through", victim.uid);
    make_link("../shared/new.txt", folder / "mine/new", victim.uid);
    make_link("../shared/root.txt", folder / "shared/root-new", 0);
    write_file(folder / "mine/file", std::string("kept"));
    give_to(folder / "mine/file", victim.uid, 0600);
    make_link("file", folder / "mine/link", victim.uid);
    make_link("/dev/null", folder / "team/root-null", 0);
    const std::string to_nothing = "is a symbolic link to a file that does not exist; no file is created through it";
    struct {
        const char* output;
        std::optional<user_ids> runner;
        std::string after; // the refusal's words after the output's name; "" where it is written
    } cases[] = {
        {"team/backup.cod", victim, "is a symbolic link that " + of_other + "; nothing was changed"},
        {"team/backup.cod", std::nullopt, "is a symbolic link that " + of_other + "; nothing was changed"},
        {"mine/through", victim,
         "leads through the symbolic link mine/../team/backup.cod, which " + of_other + "; nothing was changed"},
        {"team/plan.txt", victim, "is a symbolic link that " + of_other + "; nothing was changed"},
        {"mine/new", victim, to_nothing},
        {"shared/root-new", std::nullopt, to_nothing},
        {"mine/link", victim, ""},
        {"team/root-null", victim, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.output) + (c.runner ? " as the victim" : " as root"));
        program_result r = run_as(c.runner, c.output, "o\n");
        std::string written = std::string(c.output) == "mine/link" ? question + completion(true) : completion(true);
        EXPECT_EQ(r.out, summary(true, "key", "in", c.output) +
                             (c.after.empty() ? written
                                              : refusal("The output file " + std::string(c.output) + " " + c.after)));
        EXPECT_EQ(r.status, c.after.empty() ? 0 : 1);
    }
    for (const char* never : {"shared/plan.txt", "shared/new.txt", "shared/root.txt"})
        EXPECT_FALSE(fs::exists(folder / never)) << never;
    EXPECT_TRUE(fs::is_symlink(folder / "mine/link"));
    EXPECT_EQ(read_file(folder / "mine/file"), whole());
}

// A private mount namespace for this test's process and the runs it
// starts, its mounts undone when it ends.
struct private_mounts {
    std::vector<fs::path> mounted;
    std::string why_not;
    private_mounts()
    {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            why_not = std::string("no mount namespace of its own can be made (") + std::strerror(errno) + ")";
    }
    bool mount_on(const fs::path& at, const char* type, const std::string& options, unsigned long flags = 0,
                  const char* source = "none")
    {
        if (mount(source, at.c_str(), type, flags, options.empty() ? nullptr : options.c_str()) != 0) {
            why_not = std::string(type ? type : "a bind mount") + " cannot be mounted (" + std::strerror(errno) + ")";
            return false;
        }
        mounted.push_back(at);
        return true;
    }
    ~private_mounts()
    {
        for (auto at = mounted.rbegin(); at != mounted.rend(); ++at)
            umount2(at->c_str(), MNT_DETACH);
    }
};

// An overlay shows the files of its layers under a device of its own: the
// key read through the overlay and the output given as the file of the
// upper layer, or the input through it and the output in a layer, are one
// file, as a bind mount's two names are.
TEST_F(OtherUsers, OneFileUnderEveryViewIsRefused)
{
    for (const char* name : {"lower", "upper", "work", "merged", "bound"})
        fs::create_directory(folder / name);
    write_file(folder / "upper/key", key);
    write_file(folder / "lower/in", data);
    write_file(folder / "lower/copied", data);
    private_mounts mounts;
    if (!mounts.why_not.empty())
        GTEST_SKIP() << mounts.why_not;
    std::string layers = "lowerdir=" + (folder / "lower").string() + ",upperdir=" + (folder / "upper").string() +
                         ",workdir=" + (folder / "work").string();
    if (!mounts.mount_on(folder / "merged", "overlay", layers) ||
        !mounts.mount_on(folder / "bound", nullptr, "", MS_BIND, (folder / "lower").c_str()))
        GTEST_SKIP() << mounts.why_not;
    // Written through the overlay, and so copied up: the overlay shows the
    // lower file's inode number for the upper file that holds it now.
    write_file(folder / "merged/copied", data);
    struct {
        const char* key;
        const char* input;
        const char* output;
        std::string said;
    } cases[] = {
        {"merged/key", "in", "upper/key", "the key file merged/key"},
        {"key", "merged/in", "lower/in", "the input file merged/in"},
        {"key", "merged/copied", "upper/copied", "the input file merged/copied"},
        {"upper/key", "in", "merged/key", "the key file upper/key"},
        {"key", "bound/in", "lower/in", "the input file bound/in"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + ", " + c.input + " -> " + c.output);
        program_result r = run_tessarine({"C", c.key, c.input, c.output}, "o\n", folder.path);
        EXPECT_EQ(r.out, summary(true, c.key, c.input, c.output) +
                             refusal(std::string("The output file ") + c.output + " is the same file as " + c.said));
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(read_file(folder / "upper/key"), key);
    EXPECT_EQ(read_file(folder / "lower/in"), data);
    EXPECT_EQ(read_file(folder / "upper/copied"), data);
    // Files that only look alike are not one: the lower file that the
    // overlay's copy hides, and a file of another layer.
    program_result r = run_tessarine({"C", "key", "merged/copied", "lower/copied"}, "o\n", folder.path);
    EXPECT_EQ(r.out, summary(true, "key", "merged/copied", "lower/copied") + question + completion(true));
    EXPECT_EQ(read_file(folder / "lower/copied"), whole());
}

// The first free loop device, over `image`; -1 where none can be had.
int attach_loop_device(const fs::path& image, std::string& device)
{
    int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    int backing = open(image.c_str(), O_RDWR | O_CLOEXEC);
    int fd = -1;
    for (int tries = 0; control >= 0 && backing >= 0 && fd < 0 && tries < 20; tries++) {
        int number = ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0)
            break;
        device = "/dev/loop" + std::to_string(number);
        fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0 && ioctl(fd, LOOP_SET_FD, backing) != 0) {
            close(fd); // taken by another program meanwhile
            fd = -1;
        }
    }
    for (int open_fd : {control, backing})
        if (open_fd >= 0)
            close(open_fd);
    return fd;
}

// A block device holds data as a file does: it is asked about, `o` writes
// it from its start, and it cannot be resumed, since its size is its own.
TEST_F(OtherUsers, BlockDeviceIsAskedAboutAndNotResumed)
{
    bytes old = random_bytes(64 << 10, 73);
    write_file(folder / "image", old);
    std::string device;
    int loop = attach_loop_device(folder / "image", device);
    if (loop < 0)
        GTEST_SKIP() << "no loop device can be set up here (" << std::strerror(errno) << ")";
    bytes expected = old, enciphered = whole();
    std::copy(enciphered.begin(), enciphered.end(), expected.begin());
    struct {
        const char* answer;
        std::string after;
        const bytes& held;
    } cases[] = {
        {"c\n", "", old},
        {"r\n",
         refusal("The output file " + device +
                 " cannot be resumed: it is a block device, whose size says nothing of what a run wrote; nothing "
                 "was appended"),
         old},
        {"o\n", completion(true), expected},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.answer);
        program_result r = run_as(std::nullopt, device, c.answer);
        EXPECT_EQ(r.out, summary(true, "key", "in", device) + question + c.after);
        EXPECT_EQ(r.status, c.answer[0] == 'r' ? 1 : 0);
        bytes now(old.size());
        ASSERT_EQ(pread(loop, now.data(), now.size(), 0), static_cast<ssize_t>(now.size()));
        EXPECT_TRUE(now == c.held);
    }
    // The device is a view of the file behind it, as another node of the
    // same device is: either as the input and the other as the output is
    // one file. Refused before the question, both left as they were.
    // What the run wrote reaches the file behind the device now, not while
    // the cases read it.
    ASSERT_EQ(fsync(loop), 0);
    struct stat node = {};
    ASSERT_EQ(fstat(loop, &node), 0);
    bool twin = mknod((folder / "twin").c_str(), S_IFBLK | 0600, node.st_rdev) == 0;
    struct {
        std::string input, output;
    } views[] = {{"image", device}, {device, "image"}, {device, "twin"}};
    for (auto& c : views) {
        if (c.output == "twin" && !twin)
            continue; // no device node can be made here
        SCOPED_TRACE(c.input + " -> " + c.output);
        bytes image = read_file(folder / "image");
        started_run started = start({"C", "key", c.input, c.output}, {.given = "o\n"});
        program_result r = finish(started);
        EXPECT_EQ(r.out, summary(true, "key", c.input, c.output) +
                             refusal("The output file " + c.output + " is the same file as the input file " + c.input));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(read_file(folder / "image") == image);
    }
    ioctl(loop, LOOP_CLR_FD);
    close(loop);
}

// File attributes of ext2 and its heirs, set as chattr sets them; false
// where the file system has none.
bool set_attributes(const fs::path& path, int flags)
{
    int fd = open(path.c_str(), O_RDONLY);
    bool set = fd >= 0 && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        close(fd);
    return set;
}

// An output that exists but cannot be written says so, with the system's
// reason, after the question it got; the file is as it was.
TEST_F(OtherUsers, OutputThatExistsButCannotBeWrittenIsSaidSo)
{
    private_mounts mounts;
    if (!mounts.why_not.empty())
        GTEST_SKIP() << mounts.why_not;
    fs::create_directory(folder / "ro");
    for (const char* name : {"immutable", "append-only", "ro/out", "root's"})
        write_file(folder / name, std::string("kept"));
    give_to(folder / "root's", 0, 0644);
    if (!mounts.mount_on(folder / "ro", nullptr, "", MS_BIND, (folder / "ro").c_str()) ||
        !mounts.mount_on(folder / "ro", nullptr, "", MS_BIND | MS_REMOUNT | MS_RDONLY))
        GTEST_SKIP() << mounts.why_not;
    bool attributes =
        set_attributes(folder / "immutable", FS_IMMUTABLE_FL) && set_attributes(folder / "append-only", FS_APPEND_FL);
    struct {
        const char* output;
        std::optional<user_ids> runner;
        const char* reason;
    } cases[] = {
        {"immutable", std::nullopt, "Operation not permitted"},
        {"append-only", std::nullopt, "Operation not permitted"},
        {"ro/out", std::nullopt, "Read-only file system"},
        {"root's", victim, "Permission denied"},
    };
    for (auto& c : cases) {
        if (!attributes && c.reason == std::string("Operation not permitted"))
            continue; // no attributes on this file system
        SCOPED_TRACE(c.output);
        program_result r = run_as(c.runner, c.output, "o\n");
        EXPECT_EQ(r.out, summary(true, "key", "in", c.output) + question +
                             refusal(std::string("The output file ") + c.output + " exists and cannot be written (" +
                                     c.reason + "); nothing was changed"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(folder / c.output), bytes({'k', 'e', 'p', 't'}));
    }
    set_attributes(folder / "immutable", 0);
    set_attributes(folder / "append-only", 0);
}

} // namespace
