// The four Russians form in AVX2 registers: batches of 256 blocks. This file
// is built for AVX2 and entered only after avx2_supported() has said yes.
#include "bit_matrix.h"
#include "byte_words.h"
#include "whole_batches.h"
#include "x86_intrinsics.h"

#include <cstring>

namespace {

#include "four_russians_x86.inc"

using word = ymm;
#include "four_russians.inc"

one_width_lane<word> lanes[transform_lanes];

} // namespace

void matrix_avx2(bool, std::uint8_t* blocks, std::size_t count, int lane_number)
{
    transform_in_lane(lanes[lane_number], blocks, count);
}
