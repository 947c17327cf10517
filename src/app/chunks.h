// The body of a run: the input after its first block, read in chunks,
// transformed on one core or several, and written strictly in file order.
#pragma once

#include "input_file.h"
#include "run_values.h"

#include <cstdint>

// At every instant the output is a prefix of the complete result, so a run
// stopped anyhow (SIGKILL included) can be resumed. Standard output gets the
// same progress updates, in the same order, whatever the number of cores.
// A read that fails ends the run once every block read before it is written.
// `output_size` is what the output holds before them; the size it must hold
// after them is returned, and checked after every chunk.
std::int64_t write_later_blocks_or_terminate(input_stream& input, const open_file& output, const run_values& values,
                                             std::int64_t output_size);
