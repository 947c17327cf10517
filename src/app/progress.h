// The percentage on row 22 of the terminal. The display keeps its own state.
#pragma once

#include <cstdint>

// Once, after the first block: `blocks_done` of an input of `input_size`
// bytes (-1 where that is not known) are in the output.
void progress_start(std::int64_t input_size, std::uint64_t blocks_done);
// The updates of `blocks` blocks, each before that block reaches the output:
// on one core before they are transformed, on several before they are
// written. The same texts in the same order either way.
void progress_updates(std::uint64_t blocks);
