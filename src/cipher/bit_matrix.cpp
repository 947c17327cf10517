// Both mixing passes and the rotation are linear over GF(2) and never mix
// bit planes, so for each plane b the whole block transform is one n x n bit
// matrix E_b. The matrices come from running the layers on the identity:
// row i of `basis` holds, for every input position j, the byte whose bit b
// is E_b[i][j]. From it each matrix form packs the bits its kernel reads.
#include "fast_transform.h"

#include <algorithm>
#include <bit>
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

using strip = std::uint8_t __attribute__((vector_size(strip_width)));

// The row passes run once per key; on x86-64 each is built for AVX-512, for
// AVX2 and for plain x86-64, and the loader picks the one this processor
// runs. Elsewhere, and in a build that asks for no clones (that of
// ThreadSanitizer), the compiler's vectors for the target serve.
#if defined(__x86_64__) && !defined(TESSARINE_NO_CLONES)
#define VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define VECTOR_CLONES
#endif

strip& strip_at(int c, int x0) { return *reinterpret_cast<strip*>(strip_row(c, x0)); }

// Row i of one strip of columns, XORed with every later row filtered through
// its coefficient; rows past `last` are zero in this strip and skipped.
inline __attribute__((always_inline)) void mix_strip_row(int i, int last, int x0)
{
    const std::uint8_t* c = coefficient_row(i);
    // Two sums, so that the XORs do not wait on each other.
    strip sum = strip_at(i, x0), other = {};
    int k = i + 1;
    for (; k + 1 <= last; k += 2) {
        sum ^= strip_at(k, x0) & c[k];
        other ^= strip_at(k + 1, x0) & c[k + 1];
    }
    if (k <= last)
        sum ^= strip_at(k, x0) & c[k];
    strip_at(i, x0) = sum ^ other;
}

// The mixing passes on whole rows, a strip of columns at a time so that the
// rows in use stay in cache. Forwards, row i reads rows not yet changed;
// backwards, rows already restored: the same order as the layers.
VECTOR_CLONES void mix_forward_rows(int n)
{
    for (int x0 = 0; x0 < n; x0 += strip_width)
        for (int i = 0; i < n - 1; i++)
            mix_strip_row(i, n - 1, x0);
}

// On an upper triangular start, a strip of columns below x0 + 64 holds no
// bits in rows past that.
VECTOR_CLONES void mix_inverse_rows(int n, bool triangular)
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

// Columns 8g to 8g + 7 of row r, byte c in bits 8c to 8c + 7 on every byte
// order. They lie in one strip, whose columns from n on are padding and zero,
// so all eight are read at once.
std::uint64_t row_segment(int r, int g, int n)
{
    if (r >= n)
        return 0;
    std::uint64_t segment;
    std::memcpy(&segment, strip_row(r, 8 * g) + 8 * g % strip_width, sizeof segment);
    if constexpr (std::endian::native == std::endian::big)
        segment = __builtin_bswap64(segment);
    return segment;
}

// gf2p8affineqb forms output bit r from byte 7 - r of the tile, and the
// kernel's planes carry position 8g + c in bit 7 - c: both reversals are
// taken care of here, once per key.
void pack_tiles(int n)
{
    int m = (n + 7) / 8;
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

// Bit c of byte i is E_b[i][8g + c]: one lookup index per row and group of
// eight input positions.
void pack_rows(int n)
{
    int m = (n + 7) / 8;
    for (int g = 0; g < m; g++)
        for (int i = 0; i < n; i++) {
            std::uint64_t planes = transpose_tile(row_segment(i, g, n));
            for (int b = 0; b < 8; b++)
                matrices.rows[b][g][i] = static_cast<std::uint8_t>(planes >> (8 * b));
        }
}

void prepare_basis(bool encipher)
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
    matrices.generation = key_generation;
    matrices.encipher = encipher;
    matrices.groups = (n + 7) / 8;
    matrices.tiles_packed = matrices.rows_packed = false;
}

} // namespace

bool matrices_packed(matrix_packing packing)
{
    switch (packing) {
    case matrix_packing::tiles: return matrices.tiles_packed;
    case matrix_packing::rows: return matrices.rows_packed;
    case matrix_packing::none: break;
    }
    return true;
}

void prepare_matrices(bool encipher, matrix_packing packing)
{
    prepare_basis(encipher);
    int n = cipher_state.block_size;
    if (packing == matrix_packing::tiles && !matrices.tiles_packed)
        pack_tiles(n), matrices.tiles_packed = true;
    if (packing == matrix_packing::rows && !matrices.rows_packed)
        pack_rows(n), matrices.rows_packed = true;
}
