#include "file_access.h"

#include "failure.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/loop.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

bool names_standard_stream(const char* path) { return path[0] == '-' && path[1] == '\0'; }

int open_path(const char* path, int flags, mode_t mode)
{
    int fd;
    do
        fd = open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

open_file take_opened_or_terminate(int fd, const char* path)
{
    open_file file{fd, path, {}, false, false};
    file.opened = stat_or_terminate(file);
    struct statfs system = {};
    bool told = fstatfs(fd, &system) == 0;
    // procfs and sysfs make a file's bytes as it is read, and tell a size of
    // 0 or of a page whatever it holds: such a file is read as a stream.
    file.size_known =
        S_ISREG(file.opened.st_mode) && (!told || (system.f_type != PROC_SUPER_MAGIC && system.f_type != SYSFS_MAGIC));
    file.on_overlay = told && system.f_type == OVERLAYFS_SUPER_MAGIC;
    return file;
}

open_file open_or_terminate(const char* path, int flags)
{
    int fd = open_path(path, flags);
    if (fd < 0)
        terminate_open_error(path, errno);
    return take_opened_or_terminate(fd, path);
}

struct stat stat_or_terminate(const open_file& file)
{
    struct stat info = {};
    if (fstat(file.fd, &info) != 0)
        terminate_read_error(file.path, errno);
    return info;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

static bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// An overlay shows a file of one of its layers under a device of its own,
// and, once the file is copied up, the inode number of the lower file it
// came from: neither tells the file apart from the one in its layer. What
// it shows of the file otherwise is that file's: the same size, owner,
// mode and times to the nanosecond, which two files told apart by nothing
// else do not share, the change time above all. (Its count of links it may
// compute for itself.) A file that the overlay copies up as it is opened
// for writing is a new file, and not the one read.
static bool shown_by_overlay(const struct stat& a, const struct stat& b)
{
    return S_ISREG(a.st_mode) && a.st_mode == b.st_mode && a.st_size == b.st_size && a.st_uid == b.st_uid &&
           a.st_gid == b.st_gid && same_time(a.st_mtim, b.st_mtim) && same_time(a.st_ctim, b.st_ctim);
}

// A loop device shows the file behind it as a disk: its blocks are that
// file's bytes. Asked through the device's descriptor, while it is open.
static bool loop_over(const open_file& device, const open_file& file)
{
    loop_info64 behind = {};
    return S_ISBLK(device.opened.st_mode) && S_ISREG(file.opened.st_mode) && device.fd >= 0 &&
           ioctl(device.fd, LOOP_GET_STATUS64, &behind) == 0 && behind.lo_device == file.opened.st_dev &&
           behind.lo_inode == file.opened.st_ino;
}

bool one_file(const open_file& a, const open_file& b)
{
    if (same_file(a.opened, b.opened))
        return true;
    if (S_ISBLK(a.opened.st_mode) && S_ISBLK(b.opened.st_mode))
        return a.opened.st_rdev == b.opened.st_rdev;
    if (loop_over(a, b) || loop_over(b, a))
        return true;
    return (a.on_overlay || b.on_overlay) && shown_by_overlay(a.opened, b.opened);
}

bool path_leads_to(const open_file& file)
{
    struct stat now = {};
    return stat(file.path, &now) == 0 && same_file(now, file.opened);
}

// The modification time can be put back (touch -r, cp -p, rsync -t); the
// change time cannot, and moves with every write and with that very reset.
// A link made or removed moves it too, and changes no byte: a file removed
// while the run holds it is still read as it was opened.
bool unchanged_since(const struct stat& then, const struct stat& now)
{
    bool relinked = then.st_nlink != now.st_nlink;
    return same_file(then, now) && then.st_size == now.st_size && same_time(then.st_mtim, now.st_mtim) &&
           (relinked || same_time(then.st_ctim, now.st_ctim));
}

// A pipe hands over what it has, so one read may bring less than asked
// without the end being reached; only a read of nothing is the end. An
// offset below 0 reads from where the file stands.
static read_result read_from(const open_file& file, char* into, std::size_t bytes, std::int64_t offset)
{
    read_result result{0, 0};
    while (result.count < bytes) {
        std::size_t left = bytes - result.count;
        ssize_t got = offset < 0 ? read(file.fd, into + result.count, left)
                                 : pread(file.fd, into + result.count, left,
                                         static_cast<off_t>(offset) + static_cast<off_t>(result.count));
        if (got == 0)
            break;
        if (got < 0 && errno != EINTR)
            return result.error = errno, result;
        result.count += got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    return result;
}

read_result read_fully(const open_file& file, void* into, std::size_t bytes)
{
    return read_from(file, static_cast<char*>(into), bytes, -1);
}

read_result read_fully_at(const open_file& file, void* into, std::size_t bytes, std::int64_t offset)
{
    return read_from(file, static_cast<char*>(into), bytes, offset);
}

static std::size_t count_or_terminate(const open_file& file, read_result result)
{
    if (result.error != 0)
        terminate_read_error(file.path, result.error);
    return result.count;
}

std::size_t read_at_or_terminate(const open_file& file, void* into, std::size_t bytes, std::int64_t offset)
{
    return count_or_terminate(file, read_fully_at(file, into, bytes, offset));
}

int write_fully(const open_file& file, const void* from, std::size_t bytes)
{
    const auto* at = static_cast<const char*>(from);
    while (bytes > 0) {
        ssize_t put = write(file.fd, at, bytes);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return put < 0 ? errno : ENOSPC;
        at += put;
        bytes -= static_cast<std::size_t>(put);
    }
    return 0;
}

void write_or_terminate(const open_file& file, const void* from, std::size_t bytes)
{
    if (int error = write_fully(file, from, bytes))
        terminate_write_error(file.path, error);
}

void seek_or_terminate(const open_file& file, std::int64_t offset)
{
    if (lseek(file.fd, static_cast<off_t>(offset), SEEK_SET) < 0)
        terminate_read_error(file.path, errno);
}

void close_or_terminate(open_file& file)
{
    int fd = file.fd;
    file.fd = -1;
    if (close(fd) != 0 && errno != EINTR)
        terminate_write_error(file.path, errno);
}
