#include "cipher.h"

#include <cstring>

namespace {

void through_io_block(std::uint8_t* blocks, std::size_t count, void (*transform)())
{
    auto n = static_cast<std::size_t>(cipher_state.block_size);
    for (std::size_t b = 0; b < count; b++, blocks += n) {
        std::memcpy(cipher_state.io_block, blocks, n);
        transform();
        std::memcpy(blocks, cipher_state.io_block, n);
    }
}

} // namespace

void encrypt_blocks(std::uint8_t* blocks, std::size_t count) { through_io_block(blocks, count, encrypt_block); }

void decrypt_blocks(std::uint8_t* blocks, std::size_t count) { through_io_block(blocks, count, decrypt_block); }
