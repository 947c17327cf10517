// The four Russians form in AVX-512 registers, for processors that have
// AVX-512 F and BW but not GFNI: batches of 512 blocks. A run hands the
// transform whole multiples of largest_batch_blocks, 256, which need not be
// multiples of 512: what is left after the whole batches of 512 goes through
// 256-bit words in batches of 256, so that no chunk but the last pays for a
// batch filled up with zero blocks. This file is built for AVX-512 F and BW
// and entered only after avx512_supported() has said yes (which asks for
// AVX2 too).
#include "bit_matrix.h"
#include "byte_words.h"
#include "whole_batches.h"
#include "x86_intrinsics.h"

#include <atomic>
#include <cstring>

namespace {

#include "four_russians_x86.inc"

#include "four_russians.inc"

constexpr std::size_t wide_batch = blocks_per_batch<zmm>;
constexpr std::size_t narrow_batch = blocks_per_batch<ymm>;
static_assert(narrow_batch == largest_batch_blocks);

// One lane's working space: each thread that transforms at the same time as
// others has a lane of its own. Pages of lanes never used are never touched.
// Both widths of word share the planes; only the narrow batches can be
// partial, so the tail holds one of those.
struct lane_scratch {
    alignas(64) std::uint8_t planes[plane_slots * max_block_size * sizeof(zmm)];
    alignas(64) std::uint8_t tail[narrow_batch * max_block_size];
};
alignas(huge_page_bytes) lane_scratch lanes[transform_lanes];

template <typename word>
word* planes_of(lane_scratch& lane)
{
    return reinterpret_cast<word*>(lane.planes);
}

} // namespace

void matrix_avx512(bool, std::uint8_t* blocks, std::size_t count, int lane_number)
{
    int n = cipher_state.block_size;
    ask_huge_lanes(lanes);
    lane_scratch& lane = lanes[lane_number];
    auto whole_bytes = wide_batch * static_cast<std::size_t>(n);
    for (; count >= wide_batch; count -= wide_batch, blocks += whole_bytes)
        transform_batch(blocks, n, planes_of<zmm>(lane));
    in_whole_batches(blocks, count, narrow_batch, lane.tail,
                     [n, &lane](std::uint8_t* whole) { transform_batch(whole, n, planes_of<ymm>(lane)); });
}
