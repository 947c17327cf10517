// The faster forms of the block transform, all derived from cipher_state once
// per key and checked against the plain layers by the tests.
#pragma once

#include "cipher.h"

#include <cstddef>
#include <cstdint>

enum class transform_form {
    plain,       // the layers as defined, block by block
    direct,      // the same layers with the rotation composed into one permutation
    matrix_gfni, // per bit plane one bit matrix for the whole block, on AVX-512 with GFNI
};

bool form_available(transform_form form);
void transform_blocks_with(transform_form form, bool encipher, std::uint8_t* blocks, std::size_t count);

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
// output bit i is the parity of (row i of E_b) AND input plane b. Rows and
// columns are grouped by 8, each 8 x 8 tile laid out for gf2p8affineqb.
constexpr int max_groups = max_block_size / 8;
struct prepared_matrices {
    std::uint64_t generation;
    bool encipher;
    int groups; // ceil(n / 8)
    // tile (h, g) of plane b at [(h * groups + g) * 8 + b]
    alignas(64) std::uint64_t tiles[max_groups * max_groups * 8];
};
extern prepared_matrices matrices;
void prepare_matrices(bool encipher);
std::uint64_t transpose_tile(std::uint64_t rows);

bool gfni_supported();
void gfni_transform(std::uint8_t* blocks, std::size_t count);
