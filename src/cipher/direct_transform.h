// The rotation of a key composed into one permutation of a block's bytes,
// and the direct form, which runs the layers with it.
#pragma once

#include "block_cipher_internal.h"

#include <cstdint>

// Where each byte of a block comes from: enciphering moves the byte at
// forward_source[c] to c, deciphering moves the byte at inverse_source[c]
// to c, and each undoes the other.
struct byte_permutation {
    std::uint16_t forward_source[max_block_size];
    std::uint16_t inverse_source[max_block_size];
};

// The rotation composed once per key.
struct prepared_rotation : byte_permutation {
    std::uint64_t generation; // 0: nothing prepared yet
};
extern prepared_rotation rotation;
void prepare_rotation();

// Byte c of the block becomes the byte that was at source[c].
void permute_bytes(std::uint8_t* bytes, const std::uint16_t* source, int n);
void direct_encrypt(std::uint8_t* block);
void direct_decrypt(std::uint8_t* block);
