// The run: one file streamed through the cipher into the output.
#pragma once

// What the command line asks for, parsed once.
struct run_request {
    bool encipher;
    bool show_progress;
    const char* key_path;
    const char* input_path;
    const char* output_path;
    // OUTPUT -: a descriptor of standard output as the program found it,
    // where the result alone goes; -1 for an output named by its path.
    int standard_output;
};

enum class run_outcome { completed, cancelled };

// Returns when every block is written and the output closed, or when the
// user cancelled at the question with nothing changed; any failure ends the
// process on the way.
run_outcome run_cipher_or_terminate(const run_request& request);
