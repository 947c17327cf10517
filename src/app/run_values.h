// The values of one run, owned by run_cipher and lent to the check of a
// resume point, the chunk loop and the progress display.
#pragma once

#include <cstdint>

// Sizes and offsets are 64-bit: files past 4 GiB work.
struct run_values {
    char mode;                   // 'c' enciphers, anything else deciphers
    char progress_flag;          // 'p' shows the percentage
    std::int64_t input_size;     // measured when the input was opened; -1 for a pipe or a device
    std::int64_t resume_bytes;   // size of the output being resumed, else 0
    std::uint64_t resume_blocks; // whole blocks in it
    std::uint64_t progress_blocks;
    char last_percentage[32];      // the number last shown, as shown
    double shown_hundredths;       // its nearest hundredth, NaN where that does not fix the text
    std::uint64_t next_check;      // progress_blocks at which the text can next change
    std::uint64_t unflushed_bytes; // announced by updates not yet flushed
};
