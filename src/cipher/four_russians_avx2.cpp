// The four Russians form in AVX2 registers: batches of 256 blocks. This file
// is built for AVX2 and entered only after avx2_supported() has said yes.
#include "fast_transform.h"

#include <immintrin.h>

#include <cstring>

namespace {

#include "four_russians_x86.inc"

using word = ymm;
#include "four_russians.inc"

constexpr std::size_t batch = blocks_per_batch<word>;

// One lane's working space: each thread that transforms at the same time as
// others has a lane of its own. Pages of lanes never used are never touched.
struct lane_scratch {
    word planes[plane_slots * max_block_size];
    alignas(64) std::uint8_t tail[batch * max_block_size];
};
lane_scratch lanes[transform_lanes];

} // namespace

void four_russians_avx2(bool, std::uint8_t* blocks, std::size_t count, int lane_number)
{
    int n = cipher_state.block_size;
    lane_scratch& lane = lanes[lane_number];
    in_whole_batches(blocks, count, batch, lane.tail,
                     [n, &lane](std::uint8_t* whole) { transform_batch(whole, n, lane.planes); });
}
