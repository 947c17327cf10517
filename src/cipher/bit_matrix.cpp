// Both mixing passes and the rotation are linear over GF(2) and never mix
// bit planes, so for each plane b the whole block transform is one n x n bit
// matrix E_b. With M_b = I + U_b the mixing pass (U_b strictly upper
// triangular: bit b of C(i, j) at i < j) and P the rotation, enciphering is
// E_b = M_b P M_b and deciphering M_b^-1 P^-1 M_b^-1. Each is made a plane at
// a time straight from the coefficients, by products in the method of four
// Russians, and then packed in the layout the form's kernel reads. The fill
// of the four Russians forms' tables, chosen once, is kept here too.
#include "bit_matrix.h"
#include "../platform/platform.h"
#include "byte_words.h"
#include "direct_transform.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <thread>
#include <unistd.h>

prepared_matrices matrices;

namespace {

constexpr int max_words = max_block_size / 64;
constexpr int max_sum_bits = 8;

// A plane's matrix, row by row: bit j of row i is bit j % 64 of word j / 64.
using plane_matrix = std::uint64_t[max_block_size][max_words];

// Every sum of one group of rows.
using sum_table = std::uint64_t[1 << max_sum_bits][max_words];

// What one thread that makes planes works in, a plane at a time, since every
// page a run touches must first be had.
struct plane_work {
    alignas(64) plane_matrix plane; // E_b, for the packing to read
    alignas(64) plane_matrix upper; // U_b
    alignas(64) sum_table sums;
    alignas(64) plane_matrix inverse; // M_b^-1 on the way to deciphering, last: enciphering leaves it untouched
};
// Threads that make the planes, each in a workspace of its own: up to one
// a plane.
constexpr int plane_makers = 8;
static_assert(plane_makers == plane_workspace_lanes);
static_assert(sizeof(plane_work) >= plane_workspace_bytes);
alignas(huge_page_bytes) plane_work workspaces[plane_makers];

#define INLINE inline __attribute__((always_inline))

// Rows are handled as whole powers of two of words, so that every row
// operation has a width known when it is compiled; the words past n stay
// zero.
int words_of(int n) { return static_cast<int>(std::bit_ceil(static_cast<unsigned>(n + 63) / 64)); }

// Rows are summed in groups of `sum_bits`, each with its table of every sum.
// Eight rows a group build 256 sums instead of 16 but halve the lookups of
// the n / 2 rows on average that read a group: that pays from about 450
// rows on. Groups never cross a word.
int sum_bits(int n) { return n < 512 ? 4 : max_sum_bits; }

// Bits first to first + bits - 1 of a row, bit t for column first + t.
INLINE unsigned row_bits(const std::uint64_t* row, int first, int bits)
{
    return static_cast<unsigned>(row[first / 64] >> (first % 64)) & ((1u << bits) - 1);
}

// C(i, 8g + c) in byte c, for the columns of the group after i and before
// n; the other bytes are zero.
INLINE std::uint64_t coefficient_group(const std::uint8_t* c, int i, int g, int n)
{
    int from = std::max(i + 1, 8 * g), to = std::min(n, 8 * g + 8);
    std::uint64_t x = 0;
    if (from == 8 * g && to == 8 * g + 8) {
        std::memcpy(&x, c + 8 * g, sizeof x);
        return little_endian(x);
    }
    for (int j = from; j < to; j++)
        x |= static_cast<std::uint64_t>(c[j]) << (8 * (j - 8 * g));
    return x;
}

// Bit b of each of the eight bytes, byte t's in bit t: the multiplication
// moves byte t's bit to bit 56 + t, and no two products meet or carry.
INLINE std::uint64_t plane_bits(std::uint64_t bytes, int b)
{
    return ((bytes >> b & 0x0101010101010101u) * 0x0102040810204080u) >> 56;
}

// Bit b of each of the 64 bytes at c, byte t's in bit t. Bit b of the eight
// words, shifted to bit k of every byte for word k, puts column 8k + p in
// byte p, bit k; the transpose moves it to byte k, bit p.
INLINE std::uint64_t plane_word(const std::uint8_t* c, int b)
{
    std::uint64_t gathered = 0;
    for (int k = 0; k < 8; k++) {
        std::uint64_t x;
        std::memcpy(&x, c + 8 * k, sizeof x);
        gathered |= (little_endian(x) >> b & 0x0101010101010101u) << k;
    }
    return transpose_tile(gathered);
}

// The columns of word w that row i holds: after i and before n.
INLINE std::uint64_t columns_of_row(int i, int w, int n)
{
    std::uint64_t mask = ~std::uint64_t{0};
    if (i + 1 > 64 * w)
        mask &= i + 1 - 64 * w >= 64 ? 0 : ~std::uint64_t{0} << (i + 1 - 64 * w);
    if (n < 64 * w + 64)
        mask &= (std::uint64_t{1} << (n - 64 * w)) - 1;
    return mask;
}

// U_b alone: bit j of row i is bit b of C(i, j) for j > i. One plane at a
// time, so that a run touches the pages of one plane's matrix, not eight.
// A word reads its 64 slots whole, those of other pairs included, and keeps
// the row's own; a span that would end past the table, as the last row's
// can, is read a group at a time.
VECTOR_CLONES void make_upper(plane_matrix& upper, int b, int n)
{
    int words = words_of(n);
    const std::uint8_t* table_end = cipher_state.coefficient_table + coefficient_table_capacity;
    for (int i = 0; i < n; i++) {
        const std::uint8_t* c = coefficient_row(i);
        for (int w = 0; w < words; w++) {
            std::uint64_t mask = 64 * w < n ? columns_of_row(i, w, n) : 0, word = 0;
            if (mask != 0 && c + 64 * w + 64 <= table_end)
                word = plane_word(c + 64 * w, b) & mask;
            else if (mask != 0)
                for (int k = 0; k < 8; k++)
                    word |= plane_bits(coefficient_group(c, i, 8 * w + k, n), b) << (8 * k);
            upper[i][w] = word;
        }
    }
}

// Up to `part` words of a row in one of the compiler's vectors: in and out
// by copies, which alias anything. Declared in a class, since GCC drops a
// vector size that an alias template computes.
template <int words>
struct row_vector_of {
    typedef std::uint64_t type __attribute__((vector_size(8 * words)));
};
template <int words>
using row_vector = typename row_vector_of<words>::type;

// out = a XOR b, `words` words each; out may be a or b. In parts of `part`
// words, as many as a register of the processor holds: a whole row in one
// vector wider than the registers went through the stack, a copy at each
// step.
template <int words, int part>
INLINE void xor_rows(std::uint64_t* out, const std::uint64_t* a, const std::uint64_t* b)
{
    constexpr int step = std::min(words, part);
    for (int w = 0; w < words; w += step) {
        row_vector<step> x, y;
        std::memcpy(&x, a + w, sizeof x);
        std::memcpy(&y, b + w, sizeof y);
        x ^= y;
        std::memcpy(out + w, &x, sizeof x);
    }
}

// sums[s] = the XOR of the rows first + t for the bits t of s; rows from
// `count` on are not read, and no index that the products make names them.
template <int words, int part>
INLINE void make_sums(sum_table& sums, const plane_matrix& rows, int first, int count)
{
    for (int w = 0; w < words; w++)
        sums[0][w] = 0;
    for (int s = 1; s < 1 << count; s++)
        xor_rows<words, part>(sums[s], sums[s & (s - 1)], rows[first + std::countr_zero(static_cast<unsigned>(s))]);
}

// rows = M_b rows. Row i takes the original rows after it, so groups are
// summed in ascending order, each before any of its own rows changes.
template <int words, int part>
INLINE void multiply_rows(plane_matrix& rows, const plane_matrix& u, int n, sum_table& sums)
{
    int bits = sum_bits(n);
    for (int first = 0; first < n; first += bits) {
        int count = std::min(bits, n - first);
        make_sums<words, part>(sums, rows, first, count);
        for (int i = 0; i < first + count; i++)
            if (unsigned s = row_bits(u[i], first, bits))
                xor_rows<words, part>(rows[i], rows[i], sums[s]);
    }
}

// rows = M_b^-1 rows: row i takes the finished rows after it, so groups are
// finished from the last, and within a group from its last row.
template <int words, int part>
INLINE void solve_rows(plane_matrix& rows, const plane_matrix& u, int n, sum_table& sums)
{
    int bits = sum_bits(n);
    for (int first = (n - 1) / bits * bits; first >= 0; first -= bits) {
        int count = std::min(bits, n - first);
        for (int i = first + count - 2; i >= first; i--)
            for (int j = i + 1; j < first + count; j++)
                if (row_bits(u[i], j, 1))
                    xor_rows<words, part>(rows[i], rows[i], rows[j]);
        make_sums<words, part>(sums, rows, first, count);
        for (int i = 0; i < first; i++)
            if (unsigned s = row_bits(u[i], first, bits))
                xor_rows<words, part>(rows[i], rows[i], sums[s]);
    }
}

enum class row_work { multiply, solve };

// One body of each row operation per row width, the width a template
// argument so that the rows' loops are unrolled to it.
template <row_work work, int words, int part>
INLINE void rows_at_width(plane_matrix& rows, const plane_matrix& u, int n, sum_table& sums)
{
    if constexpr (work == row_work::multiply)
        multiply_rows<words, part>(rows, u, n, sums);
    else
        solve_rows<words, part>(rows, u, n, sums);
}

template <row_work work, int part>
INLINE void rows_at_part(plane_matrix& rows, const plane_matrix& u, int n, sum_table& sums)
{
    switch (words_of(n)) {
    case 1: return rows_at_width<work, 1, part>(rows, u, n, sums);
    case 2: return rows_at_width<work, 2, part>(rows, u, n, sums);
    case 4: return rows_at_width<work, 4, part>(rows, u, n, sums);
    case 8: return rows_at_width<work, 8, part>(rows, u, n, sums);
    default: return rows_at_width<work, max_words, part>(rows, u, n, sums);
    }
}

// Parts of eight words where AVX-512 runs, four where AVX2 does, two
// elsewhere (SSE2, Advanced SIMD).
template <row_work work>
INLINE void rows_in_place(plane_matrix& rows, const plane_matrix& u, int n, sum_table& sums)
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f"))
        return rows_at_part<work, 8>(rows, u, n, sums);
    if (__builtin_cpu_supports("avx2"))
        return rows_at_part<work, 4>(rows, u, n, sums);
#endif
    rows_at_part<work, 2>(rows, u, n, sums);
}

VECTOR_CLONES void multiply_in_place(plane_matrix& rows, const plane_matrix& u, int n, sum_table& sums)
{
    rows_in_place<row_work::multiply>(rows, u, n, sums);
}

VECTOR_CLONES void solve_in_place(plane_matrix& rows, const plane_matrix& u, int n, sum_table& sums)
{
    rows_in_place<row_work::solve>(rows, u, n, sums);
}

// E_b, or its inverse, in work.plane from U_b as make_upper left it.
void make_plane(plane_work& work, bool encipher, int n)
{
    auto row_bytes = static_cast<std::size_t>(words_of(n)) * sizeof(std::uint64_t);
    plane_matrix &e = work.plane, &upper = work.upper, &inverse = work.inverse;
    if (encipher) {
        // P M_b: row c is row forward_source[c] of I + U_b.
        for (int c = 0; c < n; c++) {
            int r = rotation.forward_source[c];
            std::memcpy(e[c], upper[r], row_bytes);
            e[c][r / 64] |= std::uint64_t{1} << (r % 64);
        }
        multiply_in_place(e, upper, n, work.sums);
        return;
    }
    for (int i = 0; i < n; i++) {
        std::memset(inverse[i], 0, row_bytes);
        inverse[i][i / 64] = std::uint64_t{1} << (i % 64);
    }
    solve_in_place(inverse, upper, n, work.sums);
    for (int c = 0; c < n; c++)
        std::memcpy(e[c], inverse[rotation.inverse_source[c]], row_bytes);
    solve_in_place(e, upper, n, work.sums);
}

INLINE std::uint64_t reverse_bits(std::uint64_t x)
{
    x = (x >> 1 & 0x5555555555555555u) | (x & 0x5555555555555555u) << 1;
    x = (x >> 2 & 0x3333333333333333u) | (x & 0x3333333333333333u) << 2;
    x = (x >> 4 & 0x0f0f0f0f0f0f0f0fu) | (x & 0x0f0f0f0f0f0f0f0fu) << 4;
    return __builtin_bswap64(x);
}

// Word w of rows 8h to 8h + 7 of the plane, byte-transposed: byte r of x[k]
// is bits 8(8w + k) to 8(8w + k) + 7 of row 8h + r. Rows from n on are zero.
INLINE void eight_rows(const plane_matrix& plane, int h, int w, int n, std::uint64_t* x)
{
    for (int r = 0; r < 8; r++)
        x[r] = 8 * h + r < n ? plane[8 * h + r][w] : 0;
    transpose_bytes(x);
}

// Hands `put` every 8 x 8 tile of the plane as one word, byte r of it bits
// 8g to 8g + 7 of row 8h + r: put(h, g, word), for every group h of eight
// rows and g of eight input positions.
template <typename put_tile>
INLINE void for_each_tile(const plane_matrix& plane, int n, put_tile&& put)
{
    int m = (n + 7) / 8;
    for (int h = 0; h < m; h++)
        for (int w = 0; 8 * w < m; w++) {
            std::uint64_t x[8];
            eight_rows(plane, h, w, n, x);
            for (int k = 0; k < 8 && 8 * w + k < m; k++)
                put(h, 8 * w + k, x[k]);
        }
}

// gf2p8affineqb forms output bit r from byte 7 - r of the tile, and the
// kernel's planes carry position 8g + c in bit 7 - c: reversing all 64 bits
// takes care of both, once per key.
VECTOR_CLONES void pack_tiles(const plane_matrix& plane, int b, int n)
{
    int m = (n + 7) / 8;
    for_each_tile(plane, n, [b, m](int h, int g, std::uint64_t tile) {
        matrices.tiles[(h * m + g) * 8 + b] = reverse_bits(tile);
    });
}

// Bit c of byte i is E_b[i][8g + c]: one lookup index per row and group of
// eight input positions.
VECTOR_CLONES void pack_rows(const plane_matrix& plane, int b, int n)
{
    for_each_tile(plane, n, [b, n](int h, int g, std::uint64_t tile) {
        std::uint64_t bytes = little_endian(tile);
        std::memcpy(&matrices.rows[b][g][8 * h], &bytes, static_cast<std::size_t>(std::min(8, n - 8 * h)));
    });
}

// Bit b of bytes[i][j] is E_b[i][j]: one byte of mask per pair of positions,
// all eight planes in it. The planes are ORed in, onto bytes cleared once.
VECTOR_CLONES void pack_bytes(const plane_matrix& plane, int b, int n)
{
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            matrices.bytes[i][j] |= static_cast<std::uint8_t>((plane[i][j / 64] >> (j % 64) & 1) << b);
}

void pack_plane(const plane_matrix& plane, matrix_packing packing, int b, int n)
{
    switch (packing) {
    case matrix_packing::tiles: return pack_tiles(plane, b, n);
    case matrix_packing::rows: return pack_rows(plane, b, n);
    case matrix_packing::bytes: return pack_bytes(plane, b, n);
    case matrix_packing::none: return;
    }
}

} // namespace

void* plane_workspace(int lane) { return &workspaces[lane]; }

bool matrices_prepared(bool encipher) { return matrices.generation == key_generation && matrices.encipher == encipher; }

bool matrices_packed(matrix_packing packing)
{
    switch (packing) {
    case matrix_packing::tiles: return matrices.tiles_packed;
    case matrix_packing::rows: return matrices.rows_packed;
    case matrix_packing::bytes: return matrices.bytes_packed;
    case matrix_packing::none: break;
    }
    return true;
}

namespace {

// Planes first to last - 1, in `work`, packed as they are made.
void make_planes(plane_work& work, bool encipher, matrix_packing packing, int first, int last)
{
    int n = cipher_state.block_size;
    auto row_bytes = static_cast<std::size_t>(n) * sizeof work.plane[0];
    populate_pages(work.plane, row_bytes);
    populate_pages(work.upper, row_bytes);
    populate_pages(work.sums, sizeof work.sums);
    if (!encipher)
        populate_pages(work.inverse, row_bytes);
    for (int b = first; b < last; b++) {
        make_upper(work.upper, b, n);
        make_plane(work, encipher, n);
        pack_plane(work.plane, packing, b, n);
    }
}

// How many threads make the planes of block size n, on the cores this
// process may run on: from 128 on making them outweighs starting a thread,
// and from 768 on the planes' share of the set-up (the rotation and the key
// schedule are made on one) pays for a third and a fourth.
int plane_makers_for(int n)
{
    int cores = std::min(plane_makers, usable_cores());
    if (n < 128 || cores < 2)
        return 1;
    return std::min(std::max(2, n / 256), cores);
}

// Thread k makes planes 8k / makers to 8(k + 1) / makers - 1 in workspace k,
// and writes words of its own planes alone (the bytes, which hold every
// plane in each, are made by this thread alone). The planes of a thread
// that cannot be started (no thread, or no memory for its state) are made
// by this one.
void make_planes_on_cores(bool encipher, matrix_packing packing)
{
    int makers = packing == matrix_packing::bytes ? 1 : plane_makers_for(cipher_state.block_size);
    std::thread others[plane_makers];
    int started = 1;
    for (; started < makers; started++) {
        try {
            others[started] = std::thread(make_planes, std::ref(workspaces[started]), encipher, packing,
                                          8 * started / makers, 8 * (started + 1) / makers);
        } catch (const std::exception&) {
            break;
        }
    }
    make_planes(workspaces[0], encipher, packing, 0, 8 / makers);
    if (started < makers)
        make_planes(workspaces[0], encipher, packing, 8 * started / makers, 8);
    for (int k = 1; k < started; k++)
        others[k].join();
}

// The matrices and the workspaces (and so the planes of the lanes of the
// same numbers) of large blocks as huge pages, asked for before the first
// touch of any of their pages. The tiles and the rows share one huge page,
// apart from the fields before them, which every run reads.
void ask_huge_matrices(int n)
{
    static bool asked = false;
    if (asked || n < huge_pages_from_block_size)
        return;
    asked = true;
    ask_huge_pages(matrices.tiles, sizeof matrices.tiles);
    ask_huge_pages(matrices.rows, sizeof matrices.rows);
    ask_huge_pages(workspaces, sizeof workspaces);
}

bool& packed_flag(matrix_packing packing)
{
    return packing == matrix_packing::tiles  ? matrices.tiles_packed
           : packing == matrix_packing::rows ? matrices.rows_packed
                                             : matrices.bytes_packed;
}

} // namespace

// The planes are made afresh for each packing asked for: runs ask for one.
void prepare_matrices(bool encipher, matrix_packing packing)
{
    int n = cipher_state.block_size;
    if (!matrices_prepared(encipher)) {
        matrices.generation = key_generation;
        matrices.encipher = encipher;
        matrices.groups = (n + 7) / 8;
        matrices.tiles_packed = matrices.rows_packed = matrices.bytes_packed = false;
    }
    if (matrices_packed(packing))
        return;
    prepare_rotation();
    auto m = static_cast<std::size_t>(matrices.groups);
    ask_huge_matrices(n);
    if (packing == matrix_packing::tiles)
        populate_pages(matrices.tiles, m * m * 8 * sizeof matrices.tiles[0]);
    else if (packing == matrix_packing::rows)
        for (auto& plane_rows : matrices.rows)
            populate_pages(plane_rows, m * sizeof plane_rows[0]);
    else if (n <= largest_byte_mask_block)
        std::memset(matrices.bytes, 0, sizeof matrices.bytes);
    else
        return; // no byte-mask form serves this size
    make_planes_on_cores(encipher, packing);
    packed_flag(packing) = true;
}

namespace {

// Built for the baseline, as every build has it. sysconf says 0, or -1,
// where the processor or the C library tells nothing.
table_fill fill_for_this_processor()
{
    long l1 = sysconf(_SC_LEVEL1_DCACHE_SIZE);
    return l1 >= 48 * 1024 ? table_fill::kib_48 : table_fill::kib_32;
}

table_fill& chosen_fill()
{
    static table_fill fill = fill_for_this_processor();
    return fill;
}

} // namespace

table_fill four_russians_fill() { return chosen_fill(); }

void fix_four_russians_fill(table_fill fill) { chosen_fill() = fill; }
