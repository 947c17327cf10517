// The facts of one run, fixed before its first block is written: what the
// resume check, the chunks and the progress display read of it.
#pragma once

#include <cstdint>

// Sizes and offsets are 64-bit: files past 4 GiB work.
struct run_values {
    bool encipher;
    bool show_progress;
    std::int64_t input_size;     // measured when the input was opened; -1 where its size is not known
    std::int64_t resume_bytes;   // size of the output being resumed, else 0
    std::uint64_t resume_blocks; // whole blocks in it
};
