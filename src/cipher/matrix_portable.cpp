// The four Russians form in plain C++ on 128-bit words, batches of 128
// blocks, for any machine: the compiler's vectors of the target where it has
// them (Advanced SIMD on arm64, SSE2 on x86-64), pairs of 64-bit words where
// it has not. Bytes are read and written by shifts, so big-endian machines
// give the same bytes.
#include "bit_matrix.h"
#include "byte_words.h"
#include "whole_batches.h"

#include <atomic>
#include <bit>
#include <cstring>

namespace {

using word = std::uint64_t __attribute__((vector_size(16)));
constexpr int word_bytes = sizeof(word);

std::uint8_t* bytes_of(word* w) { return reinterpret_cast<std::uint8_t*>(w); }

// Byte q of a word, bit t, is block 8q + t: eight blocks and eight positions
// at a time, by one byte transpose and one bit transpose per position.
void to_planes(const std::uint8_t* blocks, int n, word* planes)
{
    auto stride = static_cast<std::size_t>(n);
    for (int q = 0; q < word_bytes; q++)
        for (int j0 = 0; j0 < n; j0 += 8) {
            int width = n - j0 < 8 ? n - j0 : 8;
            std::uint64_t r[8];
            for (int t = 0; t < 8; t++)
                r[t] = load_bytes(blocks + (8 * static_cast<std::size_t>(q) + static_cast<std::size_t>(t)) * stride +
                                      static_cast<std::size_t>(j0),
                                  width);
            transpose_bytes(r); // r[p] byte t: block 8q + t at position j0 + p
            for (int p = 0; p < width; p++) {
                std::uint64_t bits = transpose_tile(r[p]);
                for (int b = 0; b < 8; b++)
                    bytes_of(&planes[b * max_block_size + j0 + p])[q] = static_cast<std::uint8_t>(bits >> (8 * b));
            }
        }
}

void from_planes(std::uint8_t* blocks, int n, word* planes)
{
    auto stride = static_cast<std::size_t>(n);
    for (int q = 0; q < word_bytes; q++)
        for (int j0 = 0; j0 < n; j0 += 8) {
            int width = n - j0 < 8 ? n - j0 : 8;
            std::uint64_t r[8] = {};
            for (int p = 0; p < width; p++) {
                std::uint64_t bits = 0;
                for (int b = 0; b < 8; b++)
                    bits |= static_cast<std::uint64_t>(bytes_of(&planes[b * max_block_size + j0 + p])[q]) << (8 * b);
                r[p] = transpose_tile(bits);
            }
            transpose_bytes(r); // r[t]: block 8q + t at positions j0 to j0 + 7
            for (int t = 0; t < 8; t++)
                store_bytes(blocks + (8 * static_cast<std::size_t>(q) + static_cast<std::size_t>(t)) * stride +
                                static_cast<std::size_t>(j0),
                            r[t], width);
        }
}

#include "four_russians.inc"

alignas(huge_page_bytes) one_width_lane<word> lanes[transform_lanes];

} // namespace

void matrix_portable(bool, std::uint8_t* blocks, std::size_t count, int lane_number)
{
    ask_huge_lanes(lanes);
    transform_in_lane(lanes[lane_number], blocks, count);
}
