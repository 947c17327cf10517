// Blocks between the files and the cipher, for the run and for the resume
// check alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

// The input as the run reads it, from where its descriptor stands. A regular
// input must give exactly the bytes measured when it was opened, and stay
// the version of the file it was then: fewer or more bytes, or a write into
// it, means it changed under the run, and the run fails rather than write a
// result for a file that never was.
struct input_stream {
    int fd;
    const char* path;
    std::int64_t left;  // bytes still owed by the measured size, or -1 where none was measured
    struct stat opened; // what its descriptor said when it was opened
};

// Ends the run when a measured input is no longer the version it was when
// opened: written to, truncated or grown.
void refuse_changed_input(int fd, const char* path, const struct stat& opened);

// Reads up to `blocks` blocks and fills the last one up with zero bytes;
// returns the number of bytes read.
std::size_t read_blocks(input_stream& input, std::uint8_t* into, std::size_t blocks);
// Reads the one block at `offset`, zero-filled; returns the bytes read.
std::size_t read_block_at(int fd, const char* path, std::int64_t offset, std::uint8_t* into);
// Enciphers ('c') or deciphers blocks in place.
void transform_for_run(char mode, std::uint8_t* blocks, std::size_t count);
// Whole blocks in `bytes`, the last one perhaps partly filled.
std::size_t blocks_holding(std::size_t bytes);
// A ciphertext that is not whole blocks of this key's size.
[[noreturn]] void refuse_partial_ciphertext(const char* input_path);
