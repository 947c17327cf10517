// The question about an existing output: whether it may be asked, and its
// answer.
#pragma once

#include "file_access.h"

enum class existing_output_choice { overwrite, resume, cancel };

// The answer is read from standard input. When that is the input file too,
// the answer would come out of the data itself (a pipe would lose its first
// byte, a reopened file would give it twice), so the run is refused before
// anything is read of either.
void refuse_if_answer_from_input(const open_file& input, const char* output_path);

// Nor may standard input be the output: the answer would be its first byte,
// and the output overwritten or resumed on its own word.
void refuse_if_answer_from_output(const open_file& output);

// Asks once and reads the answer: 'c' cancels, 'r' resumes, anything else
// overwrites; no answer at all ends the run. Sets nothing: the resume point
// is measured on the output's descriptor once the run holds it.
existing_output_choice ask_about_output_or_terminate(const char* output_path);
