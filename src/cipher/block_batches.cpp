// Chooses the form of the transform for a run of blocks. Every form gives
// the bytes of encrypt_block and decrypt_block; they differ only in what
// they cost to set up and per block.
#include "fast_transform.h"

#include <cstring>

namespace {

void plain_blocks(bool encipher, std::uint8_t* blocks, std::size_t count)
{
    auto n = static_cast<std::size_t>(cipher_state.block_size);
    for (std::size_t b = 0; b < count; b++, blocks += n) {
        std::memcpy(cipher_state.io_block, blocks, n);
        encipher ? encrypt_block() : decrypt_block();
        std::memcpy(blocks, cipher_state.io_block, n);
    }
}

void direct_blocks(bool encipher, std::uint8_t* blocks, std::size_t count)
{
    prepare_rotation();
    auto n = static_cast<std::size_t>(cipher_state.block_size);
    for (std::size_t b = 0; b < count; b++, blocks += n)
        encipher ? direct_encrypt(blocks) : direct_decrypt(blocks);
}

void matrix_blocks(bool encipher, std::uint8_t* blocks, std::size_t count)
{
    prepare_matrices(encipher);
    gfni_transform(blocks, count);
}

// Building the matrices costs about as much as n / 2 blocks in the direct
// form; for fewer blocks it cannot pay for itself.
bool worth_matrices(bool encipher, std::uint64_t count)
{
    static const bool supported = gfni_supported();
    auto n = static_cast<std::uint64_t>(cipher_state.block_size);
    bool prepared = matrices.generation == key_generation && matrices.encipher == encipher;
    return supported && (prepared || count >= n / 2 + 16);
}

void transform_blocks(bool encipher, std::uint8_t* blocks, std::size_t count)
{
    if (worth_matrices(encipher, count))
        matrix_blocks(encipher, blocks, count);
    else
        direct_blocks(encipher, blocks, count);
}

} // namespace

bool gfni_supported()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("gfni");
}

bool form_available(transform_form form) { return form != transform_form::matrix_gfni || gfni_supported(); }

void transform_blocks_with(transform_form form, bool encipher, std::uint8_t* blocks, std::size_t count)
{
    switch (form) {
    case transform_form::plain: return plain_blocks(encipher, blocks, count);
    case transform_form::direct: return direct_blocks(encipher, blocks, count);
    case transform_form::matrix_gfni: return matrix_blocks(encipher, blocks, count);
    }
}

void plan_blocks(bool encipher, std::uint64_t expected_blocks)
{
    if (worth_matrices(encipher, expected_blocks))
        prepare_matrices(encipher);
}

void encrypt_blocks(std::uint8_t* blocks, std::size_t count) { transform_blocks(true, blocks, count); }

void decrypt_blocks(std::uint8_t* blocks, std::size_t count) { transform_blocks(false, blocks, count); }
