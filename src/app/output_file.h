// The output: opened once, checked through that descriptor against every
// file the run must not write into, locked, and only then emptied.
#pragma once

#include "file_access.h"

#include <cstdint>

// The files a run reads from: the output may be none of them. The key's
// descriptor is closed by now; the input's is -1 while it is not open.
struct run_files {
    const open_file& key;
    const open_file& input;
};

struct output_file {
    open_file file; // a writable descriptor, -1 until there is one; what it said, or the readable probe
    bool exists;    // there was a file to open or probe
    bool asks;      // an existing regular file or block device: the question comes
    bool readable;  // its bytes can be read back, as resuming needs
    int open_error; // why an existing output could not be opened for writing
};

// The output as it stands, neither created nor emptied. A FIFO waits here
// for its reader. Refuses the run when the output is the input, the key,
// standard output or error or a terminal, or another run holds it;
// when it is a directory, a symbolic link to nothing or one that another
// user owns, or another user's file in a folder that others can write.
output_file open_existing_output_or_refuse(const char* output_path, const run_files& files);
// OUTPUT -: the descriptor that standard output was, taken as it is. The
// result is written where it stands, as it comes: there is no question,
// nothing is emptied, narrowed or resumed, and a shell's `>>` appends.
// Refused as any output is when it is the input, the key file or a terminal,
// or another run is writing it.
output_file standard_output_as_output_or_refuse(int fd, const run_files& files);
// After the question: a descriptor to write through, and the same checks on
// it. A missing output is created here, and only here, exclusively, with
// the input's permission bits (never more readable); false when a file or
// link took its place since it was probed, which must be probed first.
bool make_output_writable_or_terminate(output_file& output, const run_files& files);
// The path must still name the file the question was about.
void refuse_if_output_replaced_while_asked(const output_file& output);
// An existing output about to receive the input's data keeps no permission
// that the input does not give: a deciphered secret is not left readable by
// everyone because the file it replaces was.
void narrow_output_mode_or_terminate(const output_file& output, const run_files& files);
// Through the descriptor that was checked; a FIFO, a device or a file that
// holds nothing is left as it is.
void empty_output_or_terminate(const output_file& output);
// At the end: the path must still lead to the file written, or the result
// went where nobody will find it.
void refuse_if_output_replaced_while_written(const output_file& output);
// From the first write on, a regular output is written at its end: a cut or
// a growth by another program then shows in its size for the rest of the
// run, where a write at the run's own offset would fill a cut back up with a
// hole of zeros and hide it.
void write_at_its_end_or_terminate(const output_file& output);
// The output's size on its descriptor must be `size`: what it held at the
// resume point and all that the run wrote since. Otherwise another program
// changed it, and the result is not whole. Files that tell no size of their
// own are not checked.
void refuse_if_output_resized(const open_file& output, std::int64_t size);
