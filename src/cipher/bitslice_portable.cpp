// The bit-sliced matrix form in 64-bit words: batches of 64 blocks, in plain C++
// for any machine.
#include "fast_transform.h"

#include <cstring>

namespace {
using word = std::uint64_t;
constexpr int word_bits = 64;
#include "bitslice_kernel.inc"
} // namespace

void bitslice_transform_portable(bool, std::uint8_t* blocks, std::size_t count, int lane)
{
    bitslice_transform(blocks, count, lane);
}
