// The question about an existing output, and the check that makes resuming safe.
#pragma once

#include "file_access.h"
#include "run_values.h"

enum class existing_output_choice { overwrite, resume, cancel };

// Asks once and reads the answer: 'c' cancels, 'r' resumes, anything else
// overwrites; no answer at all ends the run. Sets nothing: the resume point
// is measured on the output's descriptor once the run holds it.
existing_output_choice decide_existing_output(const char* output_path);

// The answer is read from standard input. When that is the input file too,
// the answer would come out of the data itself (a pipe would lose its first
// byte, a reopened file would give it twice), so the run is refused before
// anything is read of either.
void refuse_answer_from_input(const open_file& input, const char* output_path);

// Nor may standard input be the output: the answer would be its first byte,
// and the output overwritten or resumed on its own word.
void refuse_answer_from_output(const open_file& output);

// The output's bytes must be what this key, mode and input give there, and
// no more than they give in all; otherwise appending would make a mixture of
// two runs, and the run ends with the output as it was.
void verify_resume_point(const open_file& input, const open_file& output, const run_values& values);
