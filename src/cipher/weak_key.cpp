// Keys that leave the data readable. Per bit plane the transform is one
// linear map, so it moves whole bytes exactly when every block with a single
// byte of 0xFF enciphers to a block with a single byte of 0xFF: the column of
// that byte in every plane's matrix is then one and the same unit vector.
#include "cipher.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace {

// 256 blocks of the largest size: one whole batch of the bit-sliced forms.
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

} // namespace

bool key_only_moves_bytes()
{
    auto n = static_cast<std::size_t>(cipher_state.block_size);
    if (mixes_a_random_block(n))
        return false;
    // The exact test: all n unit blocks, in batches; they are as many blocks
    // as the matrices pay off for, and those matrices serve the run after.
    plan_blocks(true, n);
    std::size_t batch = sizeof blocks / n;
    for (std::size_t first = 0; first < n; first += batch) {
        std::size_t count = std::min(batch, n - first);
        std::memset(blocks, 0, count * n);
        for (std::size_t b = 0; b < count; b++)
            blocks[b * n + first + b] = 0xff;
        encrypt_blocks(blocks, count);
        for (std::size_t b = 0; b < count; b++)
            if (!is_single_full_byte(blocks + b * n, n))
                return false;
    }
    return true;
}
