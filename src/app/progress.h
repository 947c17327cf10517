// The percentage on row 22 of the terminal. The display keeps its own state.
#pragma once

#include "run_values.h"

#include <cstdint>

// Once, after the first block.
void progress_start(const run_values& values);
// The updates of `blocks` blocks, each before that block reaches the output:
// on one core before they are transformed, on several before they are
// written. The same texts in the same order either way.
void progress_updates(std::uint64_t blocks);
