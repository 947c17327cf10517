// The question about an existing output, and the check that makes resuming safe.
#pragma once

#include "run_values.h"

#include <sys/stat.h>

enum class existing_output_choice { overwrite, resume };

// Asks once and reads the answer; 'c' ends the process with status 0, no
// answer at all ends the run. Sets nothing: the resume point is measured on
// the output's descriptor once the run holds it.
existing_output_choice decide_existing_output(const char* output_path);

// The answer is read from standard input. When that is the input file too,
// the answer would come out of the data itself (a pipe would lose its first
// byte, a reopened file would give it twice), so the run is refused before
// anything is read of either.
void refuse_answer_from_input(const struct stat& input, const char* input_path, const char* output_path);

// The output's bytes must be what this key, mode and input give there, and
// no more than they give in all; otherwise appending would make a mixture of
// two runs, and the run ends with the output as it was.
void verify_resume_point(int input, const char* input_path, int output, const char* output_path,
                         const run_values& values);
