// The byte-mask form in AVX2 registers: two lanes of 16 bytes, each its own
// window of blocks. This file is built for AVX2 and entered only after
// avx2_supported() has said yes.
#include "bit_matrix.h"
#include "x86_intrinsics.h"

#include <algorithm>
#include <cstring>

namespace {

using vec = long long __attribute__((vector_size(32)));

vec load_vec(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

vec load_windows(const std::uint8_t* p, std::size_t window)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + window)), 1);
}

void store_lane(vec x, int lane, std::uint8_t* p)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     lane == 0 ? _mm256_castsi256_si128(x) : _mm256_extracti128_si256(x, 1));
}

vec shuffle_lanes(vec x, vec selector) { return _mm256_shuffle_epi8(x, selector); }

#include "byte_masks.inc"

} // namespace

void byte_masks_avx2(bool, std::uint8_t* blocks, std::size_t count, int) { transform_byte_masks(blocks, count); }
