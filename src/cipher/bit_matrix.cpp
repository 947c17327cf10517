// Both mixing passes and the rotation are linear over GF(2) and never mix
// bit planes, so for each plane b the whole block transform is one n x n bit
// matrix E_b. The matrices come from running the layers on the identity:
// row i of `basis` holds, for every input position j, the byte whose bit b
// is E_b[i][j]. Like the kernel that uses them, this file is built for
// AVX-512 and entered only after gfni_supported() has said yes.
#include "fast_transform.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

prepared_matrices matrices;

namespace {

constexpr int strip_width = 64;
constexpr int max_strips = max_block_size / strip_width;

// Stored strip by strip, so that the rows of one strip of 64 columns lie
// side by side: walked down a strip, rows of a plain n x n array would all
// fall into the same few cache sets. The rotation moves whole rows; rather
// than copy them, logical row c lives at row_at[c] in every strip.
alignas(64) std::uint8_t basis[max_strips][max_block_size][strip_width];
std::uint16_t row_at[max_block_size];

std::uint8_t* strip_row(int c, int x0) { return basis[x0 / strip_width][row_at[c]]; }
std::uint8_t& at(int c, int x) { return strip_row(c, x)[x % strip_width]; }

const std::uint8_t* coefficient_row(int i)
{
    int n = cipher_state.block_size;
    return cipher_state.coefficient_table + i * (n - i / 2);
}

// Row i of one strip of columns, XORed with every later row filtered through
// its coefficient; rows past `last` are zero in this strip and skipped.
void mix_strip_row(int i, int last, int x0)
{
    const std::uint8_t* c = coefficient_row(i);
    // Two sums, so that the XORs do not wait on each other.
    __m512i sum = _mm512_load_si512(strip_row(i, x0)), other = _mm512_setzero_si512();
    int k = i + 1;
    for (; k + 1 <= last; k += 2) {
        sum = _mm512_xor_si512(sum, _mm512_and_si512(_mm512_load_si512(strip_row(k, x0)),
                                                     _mm512_set1_epi8(static_cast<char>(c[k]))));
        other = _mm512_xor_si512(other, _mm512_and_si512(_mm512_load_si512(strip_row(k + 1, x0)),
                                                         _mm512_set1_epi8(static_cast<char>(c[k + 1]))));
    }
    if (k <= last)
        sum = _mm512_xor_si512(sum, _mm512_and_si512(_mm512_load_si512(strip_row(k, x0)),
                                                     _mm512_set1_epi8(static_cast<char>(c[k]))));
    _mm512_store_si512(strip_row(i, x0), _mm512_xor_si512(sum, other));
}

// The mixing passes on whole rows, a strip of columns at a time so that the
// rows in use stay in cache. Forwards, row i reads rows not yet changed;
// backwards, rows already restored: the same order as the layers.
void mix_forward_rows(int n)
{
    for (int x0 = 0; x0 < n; x0 += strip_width)
        for (int i = 0; i < n - 1; i++)
            mix_strip_row(i, n - 1, x0);
}

// On an upper triangular start, a strip of columns below x0 + 64 holds no
// bits in rows past that.
void mix_inverse_rows(int n, bool triangular)
{
    for (int x0 = 0; x0 < n; x0 += strip_width) {
        int last = triangular ? std::min(n - 1, x0 + strip_width - 1) : n - 1;
        for (int i = last - 1; i >= 0; i--)
            mix_strip_row(i, last, x0);
    }
}

void permute_rows(const std::uint16_t* source, int n)
{
    std::uint16_t before[max_block_size];
    std::memcpy(before, row_at, sizeof before);
    for (int c = 0; c < n; c++)
        row_at[c] = before[source[c]];
}

// Rows are padded to whole strips; the padding stays zero.
void identity(int n)
{
    for (int i = 0; i < n; i++) {
        row_at[i] = static_cast<std::uint16_t>(i);
        for (int x0 = 0; x0 < n; x0 += strip_width)
            std::memset(strip_row(i, x0), 0, strip_width);
        at(i, i) = 0xff;
    }
}

// The first forward pass on the identity needs no work: row i is 0xff at i
// and the coefficients of row i after it.
void mixed_identity(int n)
{
    identity(n);
    for (int i = 0; i < n - 1; i++)
        for (int k = i + 1; k < n; k++)
            at(i, k) = coefficient_row(i)[k];
}

std::uint64_t row_segment(int r, int g, int n)
{
    std::uint8_t bytes[8] = {};
    for (int c = 0; c < 8; c++)
        if (r < n && 8 * g + c < n)
            bytes[c] = at(r, 8 * g + c);
    std::uint64_t segment;
    std::memcpy(&segment, bytes, 8);
    return segment;
}

// gf2p8affineqb forms output bit r from byte 7 - r of the tile, and the
// kernel's planes carry position 8g + c in bit 7 - c: both reversals are
// taken care of here, once per key.
void pack_tiles(int n)
{
    int m = (n + 7) / 8;
    matrices.groups = m;
    for (int h = 0; h < m; h++)
        for (int g = 0; g < m; g++) {
            std::uint64_t* tile = &matrices.tiles[(h * m + g) * 8];
            std::memset(tile, 0, 64);
            for (int r = 0; r < 8; r++) {
                std::uint64_t planes = transpose_tile(__builtin_bswap64(row_segment(8 * h + r, g, n)));
                for (int b = 0; b < 8; b++)
                    tile[b] |= ((planes >> (8 * b)) & 0xff) << (8 * (7 - r));
            }
        }
}

} // namespace

// Byte i, bit j of the result is byte j, bit i of `rows`.
std::uint64_t transpose_tile(std::uint64_t x)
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

void prepare_matrices(bool encipher)
{
    if (matrices.generation == key_generation && matrices.encipher == encipher)
        return;
    prepare_rotation();
    int n = cipher_state.block_size;
    if (encipher) {
        mixed_identity(n);
        permute_rows(rotation.forward_source, n);
        mix_forward_rows(n);
    } else {
        identity(n);
        mix_inverse_rows(n, true);
        permute_rows(rotation.inverse_source, n);
        mix_inverse_rows(n, false);
    }
    pack_tiles(n);
    matrices.generation = key_generation;
    matrices.encipher = encipher;
}
