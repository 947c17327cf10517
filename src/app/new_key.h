// A key file made for the user, so that no one has to pick key bytes.
#pragma once

constexpr int smallest_new_key = 3;

// Writes `size` random bytes from the kernel (smallest_new_key to
// max_block_size) to `path`, which must not exist: created for its owner
// alone, written whole and on disk before the one line that says so is
// printed. The bytes are drawn again until enciphering with them is not
// refused and earns no warning. Every failure ends the process with a
// message and status 1, and leaves no file of ours at `path`.
void make_new_key_or_terminate(const char* path, int size);
