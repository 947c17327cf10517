// How many output bits of enciphering with the key in force are each a
// copy of one input bit: counted exactly from the matrices, or screened
// without them by transforming 64 sample blocks at once.
#include "copied_bits.h"
#include "../platform/platform.h"
#include "bit_matrix.h"
#include "direct_transform.h"
#include "form_dispatch.h"

#include <bit>
#include <cstring>
namespace {

// Eight rows at once, a byte each, by bit tricks within the bytes: the
// processor may lack an instruction that counts bits, and only whether a
// row holds exactly one set bit matters.
constexpr std::uint64_t low_bits = 0x0101010101010101ull, high_bits = 0x8080808080808080ull;

// The high bit of each byte that is not zero.
std::uint64_t nonzero_bytes(std::uint64_t x) { return (((x & ~high_bits) + ~high_bits) | x) & high_bits; }

// Each byte less one, modulo 256, no borrow crossing into the next byte.
std::uint64_t bytes_less_one(std::uint64_t x) { return ((x | high_bits) - low_bits) ^ (~x & high_bits); }

struct single_ones {
    std::uint64_t seen = 0, more = 0; // per byte, in its high bit
    void add(std::uint64_t x)
    {
        std::uint64_t set = nonzero_bytes(x);
        more |= (seen & set) | nonzero_bytes(x & bytes_less_one(x));
        seen |= set;
    }
    // Of the first `rows` bytes in memory.
    int count(int rows) const
    {
        std::uint64_t single = seen & ~more;
        if (rows < 8 && std::endian::native == std::endian::little)
            single &= (1ull << (8 * rows)) - 1;
        else if (rows < 8)
            single &= ~0ull << (8 * (8 - rows));
        return __builtin_popcountll(single);
    }
};

// Output bit r of a tile is formed from byte 7 - r: byte 7 - r of every tile
// in a tile row makes up row 8h + r of the plane's matrix. Rows past n are
// padding, and zero.
int weight_one_tile_rows()
{
    int m = matrices.groups, count = 0;
    for (int b = 0; b < 8; b++)
        for (int h = 0; h < m; h++) {
            single_ones rows;
            for (int g = 0; g < m; g++)
                rows.add(matrices.tiles[(h * m + g) * 8 + b]);
            count += rows.count(8);
        }
    return count;
}

// Bytes i to i + 7 of rows[b][g] are rows i to i + 7 of plane b, whatever
// the byte order, each byte being one row.
int weight_one_packed_rows(int n)
{
    int m = matrices.groups, count = 0;
    for (int b = 0; b < 8; b++)
        for (int i = 0; i < n; i += 8) {
            single_ones rows;
            for (int g = 0; g < m; g++) {
                std::uint64_t eight;
                std::memcpy(&eight, &matrices.rows[b][g][i], sizeof eight);
                rows.add(eight);
            }
            count += rows.count(n - i);
        }
    return count;
}

// The screen without the matrices. Planes never mix, so the eight bits of
// one position in 64 blocks are eight words, bit s of word b being bit b of
// block s; the layers then work on whole positions at once. An output bit
// that copies input bit (t, b) shows all 64 bits of word (t, b): every true
// copy is found, and a mixture of two input bits or more passes for a copy
// with a chance of about n in 2^64.
typedef std::uint64_t position_bits __attribute__((vector_size(64)));

// Two blocks of samples, not three: the input is made again, word by word,
// where it is compared, and the second pass runs in place, which mixing
// allows (row i reads only positions after it). Every page a run touches
// costs a fault.
alignas(64) position_bits samples[max_block_size], sample_mixed[max_block_size];
// One plane's input words, found by value: slot s holds t + 1 for a word t
// whose value's low bits lead to s by linear probing, 0 when empty. The
// words are random, so their low bits spread them; at most half the slots
// are taken, and a lookup rarely probes more than two. Exact: a word is
// found only where its value is equal.
constexpr std::size_t word_slots = 2 * max_block_size;
std::uint16_t word_index[word_slots];

void index_words(const std::uint64_t* words, int n)
{
    std::memset(word_index, 0, sizeof word_index);
    for (int t = 0; t < n; t++) {
        std::size_t s = words[t] % word_slots;
        while (word_index[s] != 0)
            s = (s + 1) % word_slots;
        word_index[s] = static_cast<std::uint16_t>(t + 1);
    }
}

bool among_words(const std::uint64_t* words, std::uint64_t value)
{
    for (std::size_t s = value % word_slots; word_index[s] != 0; s = (s + 1) % word_slots)
        if (words[word_index[s] - 1] == value)
            return true;
    return false;
}

alignas(64) std::uint64_t plane_words[max_block_size];

// Word b of entry v is all ones where bit b of v is set: the AND of a
// coefficient with the bits of one position, for all eight planes at once.
struct coefficient_masks {
    alignas(64) std::uint64_t of[256][8];
};
constexpr coefficient_masks make_masks()
{
    coefficient_masks masks{};
    for (int v = 0; v < 256; v++)
        for (int b = 0; b < 8; b++)
            masks.of[v][b] = (v >> b & 1) != 0 ? ~0ull : 0;
    return masks;
}
constexpr coefficient_masks masks = make_masks();

// mix_forward on 64 blocks at once, in parts as wide as the registers: a
// vector wider than them went through memory at every step. Whole vectors
// where AVX-512 runs, halves of 32 bytes where AVX2 does, quarters of 16
// elsewhere (SSE2, Advanced SIMD). Rows are summed a few at a time, as many
// as their sums fit in registers beside one position: each position after
// them is then read once for all of them, where a row at a time read the
// whole block from the second-level cache once a row.
typedef std::uint64_t half_bits __attribute__((vector_size(32)));
typedef std::uint64_t quarter_bits __attribute__((vector_size(16)));

// Part k of a vector of 64 bytes.
template <typename part>
inline __attribute__((always_inline)) void load_part(part& x, const void* vector, std::size_t k)
{
    std::memcpy(&x, static_cast<const std::uint8_t*>(vector) + sizeof(part) * k, sizeof x);
}

// Rows first to first + rows - 1, each against the positions after it.
template <typename part, std::size_t rows>
inline __attribute__((always_inline)) void mix_rows(const position_bits* in, position_bits* out, int first, int n)
{
    constexpr std::size_t parts = sizeof(position_bits) / sizeof(part);
    const std::uint8_t* c[rows];
    part sum[rows][parts], x[parts], mask[parts];
    int end = first + static_cast<int>(rows);
    // The positions inside the rows' own span, which only the rows before
    // them take.
    for (std::size_t r = 0; r < rows; r++) {
        int i = first + static_cast<int>(r);
        c[r] = coefficient_row(i);
        for (std::size_t k = 0; k < parts; k++)
            load_part(sum[r][k], &in[i], k);
        for (int j = i + 1; j < end; j++)
            for (std::size_t k = 0; k < parts; k++) {
                load_part(x[k], &in[j], k);
                load_part(mask[k], masks.of[c[r][j]], k);
                sum[r][k] ^= x[k] & mask[k];
            }
    }
    for (int j = end; j < n; j++) {
        for (std::size_t k = 0; k < parts; k++)
            load_part(x[k], &in[j], k);
        for (std::size_t r = 0; r < rows; r++)
            for (std::size_t k = 0; k < parts; k++) {
                load_part(mask[k], masks.of[c[r][j]], k);
                sum[r][k] ^= x[k] & mask[k];
            }
    }
    for (std::size_t r = 0; r < rows; r++)
        for (std::size_t k = 0; k < parts; k++)
            std::memcpy(reinterpret_cast<std::uint8_t*>(&out[first + static_cast<int>(r)]) + sizeof(part) * k,
                        &sum[r][k], sizeof(part));
}

template <typename part, std::size_t rows>
inline __attribute__((always_inline)) void mix_in_parts(const position_bits* in, position_bits* out, int n)
{
    int i = 0;
    for (; i + static_cast<int>(rows) <= n; i += static_cast<int>(rows))
        mix_rows<part, rows>(in, out, i, n);
    for (; i < n; i++)
        mix_rows<part, 1>(in, out, i, n);
}

VECTOR_CLONES void mix_positions(const position_bits* in, position_bits* out, int n)
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f"))
        return mix_in_parts<position_bits, 8>(in, out, n);
    if (__builtin_cpu_supports("avx2"))
        return mix_in_parts<half_bits, 4>(in, out, n);
#endif
    mix_in_parts<quarter_bits, 2>(in, out, n);
}

// Word b of position t of the input: the (8t + b)th draw of a SplitMix64
// sequence, made from its place alone.
std::uint64_t sample_word(int t, int b)
{
    std::uint64_t z =
        std::uint64_t{0x5eed} + static_cast<std::uint64_t>(8 * t + b + 1) * std::uint64_t{0x9e3779b97f4a7c15};
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

} // namespace

int rows_copying_one_bit_at_most()
{
    int n = cipher_state.block_size;
    prepare_rotation();
    for (position_bits* buffer : {samples, sample_mixed})
        populate_pages(buffer, static_cast<std::size_t>(n) * sizeof buffer[0]);
    for (int t = 0; t < n; t++)
        for (int b = 0; b < 8; b++)
            samples[t][b] = sample_word(t, b);
    mix_positions(samples, sample_mixed, n);
    for (int c = 0; c < n; c++)
        samples[c] = sample_mixed[rotation.forward_source[c]];
    mix_positions(samples, samples, n);
    int copies = 0;
    for (int b = 0; b < 8; b++) {
        for (int t = 0; t < n; t++)
            plane_words[t] = sample_word(t, b);
        index_words(plane_words, n);
        for (int i = 0; i < n; i++)
            copies += among_words(plane_words, samples[i][b]);
    }
    return copies;
}

int rows_copying_one_bit(matrix_packing packing)
{
    bool tiles = packing == matrix_packing::tiles;
    prepare_matrices(true, tiles ? matrix_packing::tiles : matrix_packing::rows);
    int n = cipher_state.block_size;
    return tiles ? weight_one_tile_rows() : weight_one_packed_rows(n);
}

int bits_copied_by_key() { return rows_copying_one_bit(run_packing()); }

// Matrices that a run has made already give the exact count for little.
int bits_copied_at_most()
{
    bool made = matrices_prepared(true) && matrices_packed(run_packing());
    return made ? bits_copied_by_key() : rows_copying_one_bit_at_most();
}
