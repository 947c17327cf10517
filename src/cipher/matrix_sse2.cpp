// The four Russians form in SSE2 registers, which every x86-64 processor
// has: batches of 128 blocks, for processors without AVX2. The multiply is
// that of the portable form on the same 128-bit words; the way between
// blocks and planes is the byte transpose and the sign bits of the AVX2
// form, one 128-bit lane wide, in place of a byte and a bit at a time.
#include "bit_matrix.h"
#include "byte_words.h"
#include "whole_batches.h"
#include "x86_intrinsics.h"

#include <atomic>
#include <cstring>

namespace {

#include "four_russians_x86.inc"

using word = xmm;
#include "four_russians.inc"

alignas(huge_page_bytes) one_width_lane<word> lanes[transform_lanes];

} // namespace

void matrix_sse2(bool, std::uint8_t* blocks, std::size_t count, int lane_number)
{
    ask_huge_lanes(lanes);
    transform_in_lane(lanes[lane_number], blocks, count);
}
