// The run: one file streamed through the cipher into the output.
#pragma once

// Returns only when every block is written and the output closed; any
// failure ends the process on the way.
void run_cipher(char mode, const char* key_path, const char* input_path, const char* output_path, char progress_flag);
