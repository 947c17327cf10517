// The percentage on row 22 of the terminal.
#pragma once

#include "run_values.h"

#include <cstdint>

// Once, after the first block.
void progress_start(run_values& values);
// Each later block, in file order, before its bytes reach the output.
void progress_update(run_values& values);
// The updates of the next `blocks` blocks, in one call.
void progress_updates(run_values& values, std::uint64_t blocks);
