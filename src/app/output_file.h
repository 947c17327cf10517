// The output: opened once, checked through that descriptor against every
// file the run must not write into, locked, and only then emptied.
#pragma once

#include <sys/stat.h>

// The files a run reads from: the output may be none of them.
struct run_files {
    const char* key_path;
    const char* input_path;
    const struct stat* input; // null while the input is not open
};

struct output_file {
    int fd;           // writable descriptor, -1 until there is one
    struct stat info; // of that descriptor, or of the readable probe
    bool exists;      // there was a file to open or probe
    bool asks;        // it can be read and is a file or directory: the question comes
    bool locked;
};

// The output as it stands, neither created nor emptied. A FIFO waits here
// for its reader. Refuses the run when the output is the input, the key or
// standard output, or another run is writing it.
output_file open_existing_output(const char* output_path, const run_files& files);
// After the question: a descriptor to write through, created when the output
// did not exist (with the input's permission bits, never more readable),
// and the same checks on it.
void make_output_writable(output_file& output, const char* output_path, const run_files& files);
// The path must still name the file the question was about.
void refuse_replaced_output(const output_file& output, const char* output_path);
// Through the descriptor that was checked; a FIFO or device is left as it is.
void empty_output(const output_file& output, const char* output_path);
