// File helpers on descriptors. A path names a file only until it is opened;
// from then on the descriptor is the file, and every check goes through it.
// Each helper ends the run with a message naming the file when it fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

// open(2) with close-on-exec, never making a terminal ours; -1 and errno on
// failure, for the callers that decide what a failure means.
int open_file(const char* path, int flags, mode_t mode = 0);
int open_or_terminate(const char* path, int flags);
struct stat stat_or_terminate(int fd, const char* path);
bool same_file(const struct stat& a, const struct stat& b);
// The same file, of the same size and modification time: nothing has been
// written to it in between (as far as its clock tells).
bool unchanged_since(const struct stat& then, const struct stat& now);
// The size of a regular file, -1 for anything else (a pipe, a device).
std::int64_t file_size(const struct stat& info);

// Reads until `bytes` are in or the file ends; returns the count.
std::size_t read_or_terminate(int fd, const char* path, void* into, std::size_t bytes);
std::size_t read_at_or_terminate(int fd, const char* path, void* into, std::size_t bytes, std::int64_t offset);
void write_or_terminate(int fd, const char* path, const void* from, std::size_t bytes);
void seek_or_terminate(int fd, const char* path, std::int64_t offset);
void close_or_terminate(int fd, const char* path);
