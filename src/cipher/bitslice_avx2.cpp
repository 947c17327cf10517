// The bit-sliced matrix form in 256-bit words: batches of 256 blocks. This
// file is built for AVX2 and entered only after avx2_supported() has said yes.
#include "fast_transform.h"

#include <cstring>

namespace {
using word = std::uint64_t __attribute__((vector_size(32)));
constexpr int word_bits = 256;
#include "bitslice_kernel.inc"
} // namespace

void bitslice_transform_avx2(bool, std::uint8_t* blocks, std::size_t count, int lane)
{
    bitslice_transform(blocks, count, lane);
}
