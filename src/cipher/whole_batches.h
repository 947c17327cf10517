// Blocks handed to a form that works on batches of a fixed count of blocks.
#pragma once

#include "block_cipher_internal.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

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
