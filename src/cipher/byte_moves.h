// The record of what a key that only moves bytes does to a block: written
// where such keys are found (weak_key.cpp), read by the form that does the
// moves (byte_moves.cpp).
#pragma once

#include "direct_transform.h"

#include <cstdint>

// What a key that only moves bytes does to a block, as key_only_moves_bytes
// finds it. The form "byte_moves" does these moves, and serves the key in
// force while `generation` is its generation and `only_moves` holds.
struct key_byte_moves : byte_permutation {
    std::uint64_t generation; // 0: nothing known yet
    bool only_moves, identity;
};
extern key_byte_moves key_moves;
