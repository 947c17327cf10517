// The four Russians form in plain C++ on 128-bit words, batches of 128
// blocks, for any machine: the compiler's vectors of the target where it has
// them (Advanced SIMD on arm64, SSE2 on x86-64), pairs of 64-bit words where
// it has not. Bytes are read and written by shifts, so big-endian machines
// give the same bytes.
#include "fast_transform.h"

#include <bit>
#include <cstring>

namespace {

using word = std::uint64_t __attribute__((vector_size(16)));
constexpr int word_bytes = sizeof(word);

// Byte c of memory in bits 8c to 8c + 7, on every byte order.
std::uint64_t load_bytes(const std::uint8_t* p, int count)
{
    std::uint64_t v = 0;
    std::memcpy(&v, p, static_cast<std::size_t>(count));
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return count == 8 ? v : v & ((1ull << (8 * count)) - 1);
}

void store_bytes(std::uint8_t* p, std::uint64_t v, int count)
{
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    std::memcpy(p, &v, static_cast<std::size_t>(count));
}

// r[i] byte j and r[j] byte i trade places: three rounds of swapping the
// off-diagonal halves, quarters and eighths. Inlined, so that the rows stay
// in registers instead of going through memory.
__attribute__((always_inline)) inline void transpose_bytes(std::uint64_t r[8])
{
    constexpr std::uint64_t keep[] = {0, 0x00ff00ff00ff00ffull, 0x0000ffff0000ffffull, 0, 0x00000000ffffffffull};
    for (int s = 4; s >= 1; s >>= 1)
        for (int i = 0; i < 8; i++)
            if ((i & s) == 0) {
                std::uint64_t t = ((r[i] >> (8 * s)) ^ r[i + s]) & keep[s];
                r[i + s] ^= t;
                r[i] ^= t << (8 * s);
            }
}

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

one_width_lane<word> lanes[transform_lanes];

} // namespace

void four_russians_portable(bool, std::uint8_t* blocks, std::size_t count, int lane_number)
{
    transform_in_lane(lanes[lane_number], blocks, count);
}
