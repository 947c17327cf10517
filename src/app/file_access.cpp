#include "file_access.h"

#include "failure.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int open_file(const char* path, int flags, mode_t mode)
{
    int fd;
    do
        fd = open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int open_or_terminate(const char* path, int flags)
{
    int fd = open_file(path, flags);
    if (fd < 0)
        report_missing_file(path);
    return fd;
}

struct stat stat_or_terminate(int fd, const char* path)
{
    struct stat info = {};
    if (fstat(fd, &info) != 0)
        report_read_error(path, errno);
    return info;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool unchanged_since(const struct stat& then, const struct stat& now)
{
    return same_file(then, now) && then.st_size == now.st_size && then.st_mtim.tv_sec == now.st_mtim.tv_sec &&
           then.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}

std::int64_t file_size(const struct stat& info) { return S_ISREG(info.st_mode) ? info.st_size : -1; }

// A pipe hands over what it has, so one read may bring less than asked
// without the end being reached; only a read of nothing is the end. An
// offset below 0 reads from where the file stands.
static std::size_t read_fully(int fd, const char* path, char* into, std::size_t bytes, std::int64_t offset)
{
    std::size_t count = 0;
    while (count < bytes) {
        ssize_t got = offset < 0 ? read(fd, into + count, bytes - count)
                                 : pread(fd, into + count, bytes - count,
                                         static_cast<off_t>(offset + static_cast<std::int64_t>(count)));
        if (got == 0)
            break;
        if (got < 0 && errno != EINTR)
            report_read_error(path, errno);
        count += got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    return count;
}

std::size_t read_or_terminate(int fd, const char* path, void* into, std::size_t bytes)
{
    return read_fully(fd, path, static_cast<char*>(into), bytes, -1);
}

std::size_t read_at_or_terminate(int fd, const char* path, void* into, std::size_t bytes, std::int64_t offset)
{
    return read_fully(fd, path, static_cast<char*>(into), bytes, offset);
}

void write_or_terminate(int fd, const char* path, const void* from, std::size_t bytes)
{
    const auto* at = static_cast<const char*>(from);
    while (bytes > 0) {
        ssize_t put = write(fd, at, bytes);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            report_write_error(path, put < 0 ? errno : ENOSPC);
        at += put;
        bytes -= static_cast<std::size_t>(put);
    }
}

void seek_or_terminate(int fd, const char* path, std::int64_t offset)
{
    if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
        report_read_error(path, errno);
}

void close_or_terminate(int fd, const char* path)
{
    if (close(fd) != 0 && errno != EINTR)
        report_write_error(path, errno);
}
