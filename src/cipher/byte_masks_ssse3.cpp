// The byte-mask form in SSSE3 registers, for x86-64 processors without
// AVX2: one lane of 16 bytes. This file is built for SSSE3 and entered only
// after ssse3_supported() has said yes.
#include "bit_matrix.h"
#include "x86_intrinsics.h"

#include <algorithm>
#include <cstring>

namespace {

using vec = long long __attribute__((vector_size(16)));

vec load_vec(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

vec load_windows(const std::uint8_t* p, std::size_t) { return load_vec(p); }

void store_lane(vec x, int, std::uint8_t* p) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }

vec shuffle_lanes(vec x, vec selector) { return _mm_shuffle_epi8(x, selector); }

#include "byte_masks.inc"

} // namespace

void byte_masks_ssse3(bool, std::uint8_t* blocks, std::size_t count, int) { transform_byte_masks(blocks, count); }
