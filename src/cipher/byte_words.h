// Eight bytes in a 64-bit word, the same on every byte order: byte c of
// memory is bits 8c to 8c + 7 of the word, and the transposes of eight such
// words, or of the 8 x 8 bits of one. Shared by the forms and the matrices,
// which pack and unpack blocks through such words.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>

// A word loaded from memory as byte c in bits 8c to 8c + 7, or back.
__attribute__((always_inline)) inline std::uint64_t little_endian(std::uint64_t x)
{
    if constexpr (std::endian::native == std::endian::big)
        x = __builtin_bswap64(x);
    return x;
}

// The first `count` bytes at p (1 to 8), the rest of the word zero.
__attribute__((always_inline)) inline std::uint64_t load_bytes(const std::uint8_t* p, int count)
{
    std::uint64_t v = 0;
    std::memcpy(&v, p, static_cast<std::size_t>(count));
    v = little_endian(v);
    return count == 8 ? v : v & ((1ull << (8 * count)) - 1);
}

// The low `count` bytes of v (1 to 8) to p.
__attribute__((always_inline)) inline void store_bytes(std::uint8_t* p, std::uint64_t v, int count)
{
    v = little_endian(v);
    std::memcpy(p, &v, static_cast<std::size_t>(count));
}

// Byte k of word r becomes byte r of word k, for the eight words: three
// rounds of swapping the off-diagonal halves, quarters and eighths. Inlined,
// so that the words stay in registers instead of going through memory.
__attribute__((always_inline)) inline void transpose_bytes(std::uint64_t* x)
{
    for (int r = 0; r < 8; r += 2) {
        std::uint64_t t = ((x[r] >> 8) ^ x[r + 1]) & 0x00ff00ff00ff00ffu;
        x[r + 1] ^= t, x[r] ^= t << 8;
    }
    for (int r : {0, 1, 4, 5}) {
        std::uint64_t t = ((x[r] >> 16) ^ x[r + 2]) & 0x0000ffff0000ffffu;
        x[r + 2] ^= t, x[r] ^= t << 16;
    }
    for (int r = 0; r < 4; r++) {
        std::uint64_t t = ((x[r] >> 32) ^ x[r + 4]) & 0x00000000ffffffffu;
        x[r + 4] ^= t, x[r] ^= t << 32;
    }
}

// Byte i, bit j of the result is byte j, bit i of x. Internal to each file
// that uses it, since they are built for different instruction sets.
static inline std::uint64_t transpose_tile(std::uint64_t x)
{
    std::uint64_t t;
    t = (x ^ (x >> 7)) & 0x00aa00aa00aa00aaull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000cccc0000ccccull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000f0f0f0f0ull;
    x ^= t ^ (t << 28);
    return x;
}
