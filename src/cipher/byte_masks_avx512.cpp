// The byte-mask form in AVX-512 registers: four lanes of 16 bytes, each its
// own window of blocks. This file is built for AVX-512 F and BW and entered
// only after avx512_supported() has said yes.
#include "bit_matrix.h"
#include "x86_intrinsics.h"

#include <algorithm>
#include <cstring>

namespace {

using vec = long long __attribute__((vector_size(64)));

vec load_vec(const std::uint8_t* p) { return _mm512_loadu_si512(p); }

vec load_windows(const std::uint8_t* p, std::size_t window)
{
    __m512i x = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    x = _mm512_inserti32x4(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + window)), 1);
    x = _mm512_inserti32x4(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * window)), 2);
    return _mm512_inserti32x4(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * window)), 3);
}

void store_lane(vec x, int lane, std::uint8_t* p)
{
    __m128i part = lane == 0   ? _mm512_castsi512_si128(x)
                   : lane == 1 ? _mm512_extracti32x4_epi32(x, 1)
                   : lane == 2 ? _mm512_extracti32x4_epi32(x, 2)
                               : _mm512_extracti32x4_epi32(x, 3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), part);
}

vec shuffle_lanes(vec x, vec selector) { return _mm512_shuffle_epi8(x, selector); }

#include "byte_masks.inc"

} // namespace

void byte_masks_avx512(bool, std::uint8_t* blocks, std::size_t count, int) { transform_byte_masks(blocks, count); }
