// The four Russians form in AVX2 registers: batches of 256 blocks. This file
// is built for AVX2 and entered only after avx2_supported() has said yes.
#include "bit_matrix.h"
#include "byte_words.h"
#include "whole_batches.h"
#include "x86_intrinsics.h"

#include <atomic>
#include <cstring>

namespace {

#include "four_russians_x86.inc"

using word = ymm;
#include "four_russians.inc"

alignas(huge_page_bytes) one_width_lane<word> lanes[transform_lanes];

} // namespace

void matrix_avx2(bool, std::uint8_t* blocks, std::size_t count, int lane_number)
{
    ask_huge_lanes(lanes);
    transform_in_lane(lanes[lane_number], blocks, count);
}
