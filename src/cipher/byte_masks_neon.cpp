// The byte-mask form in Advanced SIMD registers on arm64: one lane of 16
// bytes, shuffled by table lookups (TBL gives zero for an index of 16 or
// more, as the selectors' 0x80 asks).
#include "bit_matrix.h"

#include <algorithm>
#include <arm_neon.h>
#include <cstring>

namespace {

using vec = uint8x16_t;

vec load_vec(const std::uint8_t* p) { return vld1q_u8(p); }

vec load_windows(const std::uint8_t* p, std::size_t) { return vld1q_u8(p); }

void store_lane(vec x, int, std::uint8_t* p) { vst1q_u8(p, x); }

vec shuffle_lanes(vec x, vec selector) { return vqtbl1q_u8(x, selector); }

#include "byte_masks.inc"

} // namespace

void byte_masks_neon(bool, std::uint8_t* blocks, std::size_t count, int) { transform_byte_masks(blocks, count); }
