// The input as the run reads it: opened before the question, read in whole
// blocks, and checked to stay the version that was measured.
#pragma once

#include "file_access.h"

#include <cstddef>
#include <cstdint>

// The input, opened and measured before the question so that it can be
// checked before anything is asked; a directory ends the run. A missing one
// is returned with a descriptor of -1, and the errno of its open in
// `open_error`: it is reported where the run always reported it, after the
// question.
open_file open_input_or_terminate(const char* input_path, int& open_error);

// The input as the run reads it, from where its descriptor stands. A regular
// input must give exactly the bytes measured when it was opened, and stay
// the version of the file it was then: fewer or more bytes, or a write into
// it, means it changed under the run, and the run fails rather than write a
// result for a file that never was.
struct input_stream {
    const open_file& file;
    std::int64_t left; // bytes still owed by the measured size; unused where the size is not known
};

// What a read of blocks gave: bytes, the last block filled up with zero
// bytes, or the reason the run must end once the blocks read before are
// written.
struct blocks_read {
    std::size_t bytes;
    int error;    // errno of a read that failed, 0 for none
    bool changed; // the input is no longer the version measured
};
blocks_read read_blocks(input_stream& input, std::uint8_t* into, std::size_t blocks);
// A part of a regular input claimed in turn and read in no order, by
// several threads at once: the `bytes` from `offset`, which are owed there,
// the measured end after them where `last` says so. Its read gives what
// read_blocks would have given for them, the descriptor left where it is.
struct input_claim {
    const input_stream& input;
    std::int64_t offset;
    std::size_t bytes;
    bool last;
};
blocks_read read_claimed_blocks(const input_claim& claim, std::uint8_t* into);
bool failed(const blocks_read& read);
[[noreturn]] void terminate_failed_read(const open_file& input, const blocks_read& read);

// From the first write on, a run that fails because its input changed leaves
// nothing that a resume would take for the beginning of the new version's
// result: what the output holds was read before the change, and may have
// been written after it, at the same time or later. An output that this run
// made or emptied is emptied again; one that it resumed keeps what it held
// (the user had it before the run), and its modification time is set back
// to the input's change time as the run found it, which every later change
// of the input reaches, so that a resume refuses it. One that can be neither
// (another user's file that cannot be emptied) is left as it is.
void guard_output_against_change(const open_file& input, const open_file& output, bool resumed);

// Ends the run when a measured input is no longer the version it was when
// opened: written to, truncated or grown.
void refuse_if_input_changed(const open_file& input);

// Whole blocks in `bytes`, the last one perhaps partly filled.
std::uint64_t blocks_holding(std::uint64_t bytes);
// A ciphertext that is not whole blocks of this key's size.
[[noreturn]] void refuse_partial_ciphertext(const char* input_path);
