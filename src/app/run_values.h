// The facts of one run, fixed before its first block is written: what the
// resume check and the chunks read of it. The progress display keeps its own
// state; the run hands it the input's size and the blocks done when it starts.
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
