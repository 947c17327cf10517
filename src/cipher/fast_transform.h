// The faster forms of the block transform, all derived from cipher_state once
// per key and checked against the plain layers by the tests.
#pragma once

#include "cipher.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

enum class transform_form {
    plain,           // the layers as defined, block by block
    direct,          // the same layers with the rotation composed into one permutation
    matrix_gfni,     // per bit plane one bit matrix for the whole block, on AVX-512 with GFNI
    matrix_avx2,     // the same matrices on bit-sliced batches of 256 blocks, with AVX2
    matrix_portable, // the same on batches of 64 blocks, any x86-64
};

bool form_available(transform_form form);
void transform_blocks_with(transform_form form, bool encipher, std::uint8_t* blocks, std::size_t count);

// Row i's coefficients, C(i, j) at [j]: the slots of one row follow each
// other, so a row can be read as one run of bytes.
static inline const std::uint8_t* coefficient_row(int i)
{
    return cipher_state.coefficient_table + coefficient_slot(i, 0);
}

// Raised by the key schedule whenever the key changes: everything derived
// from an older key is stale.
extern std::uint64_t key_generation;

// The rotation composed once per key: enciphering moves the byte at
// rotation_source[c] to c, deciphering moves it back.
struct prepared_rotation {
    std::uint64_t generation; // 0: nothing prepared yet
    std::uint16_t forward_source[max_block_size];
    std::uint16_t inverse_source[max_block_size];
};
extern prepared_rotation rotation;
void prepare_rotation();

void direct_encrypt(std::uint8_t* block);
void direct_decrypt(std::uint8_t* block);

// The whole transform of one direction as bit matrices: for bit plane b,
// output bit i is the parity of (row i of E_b) AND input plane b. Columns
// are grouped by 8; each matrix form reads its own packing of the same bits.
constexpr int max_groups = max_block_size / 8;
struct prepared_matrices {
    std::uint64_t generation;
    bool encipher;
    int groups; // ceil(n / 8)
    bool tiles_packed, rows_packed;
    // gfni: 8 x 8 tiles laid out for gf2p8affineqb, tile (h, g) of plane b
    // at [(h * groups + g) * 8 + b]
    alignas(64) std::uint64_t tiles[max_groups * max_groups * 8];
    // avx2 and portable: bit c of rows[b][g][i] is E_b[i][8g + c]
    alignas(64) std::uint8_t rows[8][max_groups][max_block_size];
};
extern prepared_matrices matrices;
void prepare_matrices(bool encipher, transform_form form);

// Byte i, bit j of the result is byte j, bit i of x. Internal to each file
// that uses it, since they are built for different instruction sets.
static inline std::uint64_t transpose_tile(std::uint64_t x)
{
    std::uint64_t t;
    t = (x ^ (x >> 7)) & 0x00aa00aa00aa00aaull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000cccc0000ccccull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000f0f0f0f0ull;
    x ^= t ^ (t << 28);
    return x;
}

// Runs `full_batch` over whole batches of `batch` blocks. A last batch that
// is not full runs on `spare`, a copy filled up with zero blocks, which the
// transform keeps zero and which are never copied back.
template <typename batch_transform>
static inline void in_whole_batches(std::uint8_t* blocks, std::size_t count, std::size_t batch, std::uint8_t* spare,
                                    batch_transform full_batch)
{
    auto batch_bytes = batch * static_cast<std::size_t>(cipher_state.block_size);
    for (; count >= batch; count -= batch, blocks += batch_bytes)
        full_batch(blocks);
    if (count == 0)
        return;
    std::size_t left = count * static_cast<std::size_t>(cipher_state.block_size);
    std::memcpy(spare, blocks, left);
    std::memset(spare + left, 0, batch_bytes - left);
    full_batch(spare);
    std::memcpy(blocks, spare, left);
}

bool gfni_supported();
bool avx2_supported();
void gfni_transform(std::uint8_t* blocks, std::size_t count);
void bitslice_transform_avx2(std::uint8_t* blocks, std::size_t count);
void bitslice_transform_portable(std::uint8_t* blocks, std::size_t count);
