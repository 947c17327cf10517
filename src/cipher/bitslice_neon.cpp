// The bit-sliced matrix form in 128-bit Advanced SIMD registers: batches of
// 128 blocks. Every arm64 processor has them, so this form needs no check.
#include "fast_transform.h"

#include <arm_neon.h>

#include <cstring>

namespace {
using word = uint64x2_t;
constexpr int word_bits = 128;
#include "bitslice_kernel.inc"
} // namespace

void bitslice_transform_neon(bool, std::uint8_t* blocks, std::size_t count, int lane)
{
    bitslice_transform(blocks, count, lane);
}
