// Resuming an output that a stopped run left unfinished.
#pragma once

#include "input_file.h"
#include "output_file.h"
#include "run_values.h"

#include <cstdint>

// The resume point, measured on the output's descriptor with the block size
// in force and set in `values`, and both files placed there. The output's
// bytes must be what this key, mode and input give there, and no more than
// they give in all; otherwise appending would make a mixture of two runs,
// and the run is refused with the output as it was.
void resume_from_or_refuse(const open_file& input, const output_file& output, run_values& values);

// The first block after the resume point (the first block of a fresh run):
// the part of it that the output holds already is not written again.
// Returns the bytes written.
std::int64_t write_first_block_or_terminate(input_stream& input, const open_file& output, const run_values& values);

// The blocks the output holds at the resume point, the one it holds a part
// of counted as done.
std::uint64_t blocks_done_at_resume_point(const run_values& values);
