// Files as the run holds them. A path names a file only until it is opened;
// from then on the descriptor is the file, and every check goes through it.
// Each helper that can fail takes the file's record and ends the run with a
// message naming that file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

struct open_file {
    int fd;             // -1 while it is not open
    const char* path;   // as given on the command line
    struct stat opened; // what its descriptor said when it was opened
    bool size_known;    // a regular file, measured then (an empty one too); not one of procfs or sysfs
    bool on_overlay;    // seen through an overlay mount, which shows the file of one of its layers
};

// INPUT and OUTPUT -: standard input and standard output, as other tools of
// pipelines take it. A file named - is reached as ./-.
bool names_standard_stream(const char* path);

// open(2) with close-on-exec, never making a terminal ours; -1 and errno on
// failure, for the callers that decide what a failure means.
int open_path(const char* path, int flags, mode_t mode = 0);
// The record of a descriptor just opened from `path`.
open_file take_opened_or_terminate(int fd, const char* path);
open_file open_or_terminate(const char* path, int flags);
struct stat stat_or_terminate(const open_file& file);
bool same_file(const struct stat& a, const struct stat& b);
// One file, whatever names and views lead to it: the same inode (hard links,
// bind mounts); a block device under another node; a loop device and the
// file behind it; or a regular file seen through an overlay mount and the
// file of the layer it shows, whose device and inode number the overlay
// does not tell.
bool one_file(const open_file& a, const open_file& b);
// The path names the file that was opened from it, not another put there since.
bool path_leads_to(const open_file& file);
// The same file, of the same size, modification time and change time (but
// for a link made or removed): nothing has been written to it in between,
// as far as its clock tells.
bool unchanged_since(const struct stat& then, const struct stat& now);

// A read of up to `bytes`, until they are in or the file ends: the count,
// or the errno of a read that failed (0 for none).
struct read_result {
    std::size_t count;
    int error;
};
read_result read_fully(const open_file& file, void* into, std::size_t bytes);
// The same at `offset`, leaving the descriptor where it stands.
read_result read_fully_at(const open_file& file, void* into, std::size_t bytes, std::int64_t offset);
std::size_t read_at_or_terminate(const open_file& file, void* into, std::size_t bytes, std::int64_t offset);
// A write of all `bytes`, resumed where the system wrote fewer: 0, or the
// errno of the write that failed (ENOSPC for one that wrote nothing).
int write_fully(const open_file& file, const void* from, std::size_t bytes);
void write_or_terminate(const open_file& file, const void* from, std::size_t bytes);
void seek_or_terminate(const open_file& file, std::int64_t offset);
void close_or_terminate(open_file& file);
