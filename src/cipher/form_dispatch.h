// The table of the transform's forms, and the choice among them for a run of
// blocks. Every form is derived from cipher_state once per key and checked
// against the plain layers by the tests.
#pragma once

#include "bit_matrix.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// One form of the transform. Every form gives the bytes of encrypt_block and
// decrypt_block for the keys it serves; they differ in what they cost to set
// up and per block. Before `transform` runs:
// - `available` (null: always) has said yes. A form built for instructions
//   this processor lacks must not run at all, not even in part.
// - A key is loaded by schedule_key, and `serves_key` (null: every key) says
//   yes for it. A form made for some keys alone gives other bytes for the
//   rest: whatever walks the table skips it for a key it does not serve.
// - A form whose packing is not none reads `matrices`, which must be
//   prepared for this key, this direction and this packing:
//   prepare_matrices(encipher, packing).
// - `lane` is below transform_lanes, and no other thread uses it meanwhile.
// - The block size is from `smallest_block_size` (at least 1) to
//   `largest_block_size`: the sizes where runs may take the form, those
//   where it beats the forms after it. The sweep checks it at every one.
// transform_blocks_with sees to the key's set-up; callers ask `available`,
// form_serves and form_serves_key.
struct transform_form {
    const char* name;
    bool (*available)();
    matrix_packing packing;
    void (*transform)(bool encipher, std::uint8_t* blocks, std::size_t count, int lane);
    int smallest_block_size, largest_block_size;
    bool (*serves_key)() = nullptr;
};

// Every form this build has, once each: "plain" (the layers as defined,
// block by block), then "direct" (the same layers with the rotation composed
// into one permutation), then "byte_moves" (for a key that only moves bytes,
// those moves alone), then the matrix forms, each before those it beats at
// every block size it takes. Runs use a form made for some keys where it
// serves the key in force, and otherwise the first matrix form this
// processor runs that takes the key's block size.
std::span<const transform_form> transform_forms();
const transform_form& form_named(std::string_view name);
bool form_available(const transform_form& form);
// The form takes blocks of n bytes: n is from its smallest block size to its
// largest.
bool form_serves(const transform_form& form, int n);
// The form serves the key in force, as far as what it does to data goes.
bool form_serves_key(const transform_form& form);
void transform_blocks_with(const transform_form& form, bool encipher, std::uint8_t* blocks, std::size_t count,
                           int lane = 0);

// The packing of the matrix form that runs use on this processor.
matrix_packing run_packing();
