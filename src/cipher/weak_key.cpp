// Keys that only move bytes, and so leave the data readable. Per bit plane
// the transform is one linear map, so it moves whole bytes exactly when every
// block with a single byte of 0xFF enciphers to a block with a single byte of
// 0xFF: the column of that byte in every plane's matrix is then one and the
// same unit vector.
#include "byte_moves.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace {

// 256 blocks of the largest size: one whole batch of the AVX2 form.
alignas(64) std::uint8_t blocks[1 << 18];

// A block of random bytes that comes out as anything but a rearrangement of
// its own bytes proves the key mixes; for every key that does, one block
// almost always shows it, at the cost of one block.
bool mixes_a_random_block(std::size_t n)
{
    std::mt19937 generator(0x7e55a);
    for (std::size_t i = 0; i < n; i++)
        blocks[i] = static_cast<std::uint8_t>(generator());
    std::uint8_t* out = blocks + n;
    std::memcpy(out, blocks, n);
    encrypt_blocks(out, 1);
    std::sort(blocks, blocks + n);
    std::sort(out, out + n);
    return std::memcmp(blocks, out, n) != 0;
}

bool is_single_full_byte(const std::uint8_t* block, std::size_t n)
{
    std::size_t full = 0;
    for (std::size_t i = 0; i < n; i++) {
        if (block[i] != 0 && block[i] != 0xff)
            return false;
        full += block[i] == 0xff;
    }
    return full == 1;
}

// The exact test: all n unit blocks, in batches; they are as many blocks as
// the matrices pay off for, and those matrices serve the run after. Unit
// block j comes out as a unit block at the place byte j moves to. The moves
// go to the record that the form "byte_moves" reads.
bool find_byte_moves(std::size_t n)
{
    if (mixes_a_random_block(n))
        return false;
    prepare_forms_for_run(true, n);
    std::size_t batch = sizeof blocks / n;
    key_moves.identity = true;
    for (std::size_t first = 0; first < n; first += batch) {
        std::size_t count = std::min(batch, n - first);
        std::memset(blocks, 0, count * n);
        for (std::size_t b = 0; b < count; b++)
            blocks[b * n + first + b] = 0xff;
        encrypt_blocks(blocks, count);
        for (std::size_t b = 0; b < count; b++) {
            const std::uint8_t* block = blocks + b * n;
            if (!is_single_full_byte(block, n))
                return false;
            auto j = static_cast<std::uint16_t>(first + b);
            auto to = static_cast<std::uint16_t>(std::find(block, block + n, 0xff) - block);
            key_moves.forward_source[to] = j;
            key_moves.inverse_source[j] = to;
            key_moves.identity = key_moves.identity && to == j;
        }
    }
    return true;
}

} // namespace

bool key_only_moves_bytes()
{
    if (key_moves.generation != key_generation) {
        key_moves.only_moves = find_byte_moves(static_cast<std::size_t>(cipher_state.block_size));
        key_moves.generation = key_generation;
    }
    return key_moves.only_moves;
}

key_class classify_key()
{
    if (!key_only_moves_bytes())
        return key_class::mixes;
    return key_moves.identity ? key_class::changes_nothing : key_class::moves_bytes;
}
