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

// The x86 forms exist only in x86-64 builds; elsewhere form_available says
// no to them and they are never chosen.
void matrix_blocks(transform_form form, bool encipher, std::uint8_t* blocks, std::size_t count)
{
    prepare_matrices(encipher, form);
#if defined(__x86_64__)
    if (form == transform_form::matrix_gfni)
        return gfni_transform(blocks, count);
    if (form == transform_form::matrix_avx2)
        return bitslice_transform_avx2(blocks, count);
#endif
    bitslice_transform_portable(blocks, count);
}

transform_form best_matrix_form()
{
    static const transform_form best = gfni_supported()   ? transform_form::matrix_gfni
                                       : avx2_supported() ? transform_form::matrix_avx2
                                                          : transform_form::matrix_portable;
    return best;
}

// The matrices take about n^3 / 2 byte steps to build, 64 at a time, and the
// direct form about n^2 per block, nearly one at a time: from n / 2 + 16
// blocks on they have paid for themselves, and runs of a few blocks never
// wait for a set-up.
bool worth_matrices(bool encipher, std::uint64_t count)
{
    auto n = static_cast<std::uint64_t>(cipher_state.block_size);
    bool prepared = matrices.generation == key_generation && matrices.encipher == encipher;
    return prepared || count >= n / 2 + 16;
}

void transform_blocks(bool encipher, std::uint8_t* blocks, std::size_t count)
{
    if (worth_matrices(encipher, count))
        matrix_blocks(best_matrix_form(), encipher, blocks, count);
    else
        direct_blocks(encipher, blocks, count);
}

} // namespace

#if defined(__x86_64__)
bool gfni_supported()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("gfni");
}

bool avx2_supported()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#else
bool gfni_supported() { return false; }
bool avx2_supported() { return false; }
#endif

bool form_available(transform_form form)
{
    switch (form) {
    case transform_form::matrix_gfni: return gfni_supported();
    case transform_form::matrix_avx2: return avx2_supported();
    default: return true;
    }
}

void transform_blocks_with(transform_form form, bool encipher, std::uint8_t* blocks, std::size_t count)
{
    switch (form) {
    case transform_form::plain: return plain_blocks(encipher, blocks, count);
    case transform_form::direct: return direct_blocks(encipher, blocks, count);
    case transform_form::matrix_gfni:
    case transform_form::matrix_avx2:
    case transform_form::matrix_portable: return matrix_blocks(form, encipher, blocks, count);
    }
}

void plan_blocks(bool encipher, std::uint64_t expected_blocks)
{
    if (worth_matrices(encipher, expected_blocks))
        prepare_matrices(encipher, best_matrix_form());
}

void encrypt_blocks(std::uint8_t* blocks, std::size_t count) { transform_blocks(true, blocks, count); }

void decrypt_blocks(std::uint8_t* blocks, std::size_t count) { transform_blocks(false, blocks, count); }
