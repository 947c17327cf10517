// The matrix form on AVX-512 with GFNI. Eight blocks at a time are turned
// into bit planes: for each plane b and each group g of eight positions, one
// byte per block, so that a zmm register holds, lane by lane, one plane's
// group g of eight blocks. gf2p8affineqb then multiplies each lane by an
// 8 x 8 tile of that plane's matrix, and an output group is the XOR over all
// input groups. This file is built for those instructions and is only entered
// after gfni_supported() has said yes.
#include "../platform/platform.h"
#include "bit_matrix.h"
#include "whole_batches.h"
#include "x86_intrinsics.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int blocks_per_set = 8; // blocks that share one register
// Up to 512 bytes a block the tiles (256 KiB at most) stay in L2, and passes
// of 8 sets keep their planes in L1; above, the tiles come from further away,
// and passes of 16 sets read each tile for twice as many blocks.
constexpr int small_sets_per_pass = 8;
constexpr int large_sets_per_pass = 16;
constexpr int large_from_groups = 65;
// Above, the product goes through the input groups in chunks of 16, and
// through the output groups 16 at a time: a chunk of every set's inputs
// (16 KiB), the sums of those output groups (16 KiB) and one chunk of four
// rows of tiles (4 KiB) stay in L1 together, where the sums of every group
// and every set's inputs at once would not.
constexpr int large_chunk = 16;
constexpr int large_rows_at_once = 16;

// Where group g of set k lies in a lane's planes: at [g * group_step + k * set_step].
struct plane_layout {
    int group_step, set_step;
};

// Few groups: [g * sets + k], so that the eight sets that one step of the
// product reads lie side by side.
constexpr plane_layout small_layout{small_sets_per_pass, 1};

// Many groups: each set's groups in a row of their own, so that a set goes to
// and from its planes as one run of lines; strided, at 1024 bytes a block,
// those lines would be 2 KiB apart, all on two sets of the L1 cache, where
// they evict each other. The rows are an odd number of eight
// lines apart, so that the same chunk of every set's row, which the product
// keeps in L1, spreads evenly over the cache's sets: rows 8 KiB apart would
// all fall on the same sets and evict each other.
constexpr int padded_groups(int m)
{
    int whole = (m + 7) / 8;
    return 8 * (whole % 2 == 1 ? whole : whole + 1);
}
constexpr int largest_padded_groups = padded_groups(max_groups);
constexpr plane_layout large_layout(int m) { return {1, padded_groups(m)}; }

// One lane's working space: each thread that transforms at the same time as
// others has a lane of its own. Its planes, those in and then those out, lie
// in the workspace of the same number, where the matrices were made.
constexpr std::size_t lane_planes = large_sets_per_pass * largest_padded_groups;
static_assert(2 * lane_planes * sizeof(__m512i) <= plane_workspace_bytes);
static_assert(plane_workspace_lanes >= transform_lanes);
struct lane_scratch {
    alignas(64) std::uint8_t tail[large_sets_per_pass * blocks_per_set * max_block_size];
    std::size_t in_present, out_present, tail_present; // bytes of each, from its start
};
lane_scratch lanes[transform_lanes];

// __m512i may alias any type, the workspace's words among them.
__m512i* planes_of_lane(int lane_number) { return static_cast<__m512i*>(plane_workspace(lane_number)); }

// Nothing in this file may run before gfni_supported() has said yes, not
// even a static initialiser: the constants are tables, loaded where used.
constexpr auto transpose_constant = static_cast<std::int64_t>(0x8040201008040201ull); // as _mm512_set1_epi64 takes it

struct byte_table {
    alignas(64) std::uint8_t index[64];
};

constexpr byte_table make_table(int (*at)(int))
{
    byte_table table{};
    for (int x = 0; x < 64; x++)
        table.index[x] = static_cast<std::uint8_t>(at(x));
    return table;
}

// Lane t (block), byte j (plane) -> lane j, byte t.
constexpr byte_table blocks_to_planes = make_table([](int x) { return 8 * (x % 8) + x / 8; });
// Lane b (plane), byte t (block) -> lane t, byte 7 - b.
constexpr byte_table planes_to_blocks = make_table([](int x) { return 8 * (7 - x % 8) + x / 8; });

// With x.byte[j] = 1 << j and the data as the matrix operand, gf2p8affineqb
// gives out.byte[j].bit[i] = in.byte[7 - i].bit[j]: a transpose with the rows
// reversed.
__m512i transpose_bytes(__m512i x)
{
    return _mm512_gf2p8affine_epi64_epi8(_mm512_set1_epi64(transpose_constant), x, 0);
}

// Rows t = 0..7 of eight qwords each become columns: r[q] lane t = old r[t] lane q.
// Inlined, so that the rows stay in registers instead of going through memory.
__attribute__((always_inline)) inline void transpose_qwords(__m512i r[8])
{
    __m512i s[8];
    for (int t = 0; t < 8; t += 2) {
        s[t] = _mm512_unpacklo_epi64(r[t], r[t + 1]);
        s[t + 1] = _mm512_unpackhi_epi64(r[t], r[t + 1]);
    }
    const __m512i low_pairs = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i high_pairs = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    __m512i u[8];
    for (int t = 0; t < 8; t += 4)
        for (int odd = 0; odd < 2; odd++) {
            u[t + odd] = _mm512_permutex2var_epi64(s[t + odd], low_pairs, s[t + 2 + odd]);
            u[t + 2 + odd] = _mm512_permutex2var_epi64(s[t + odd], high_pairs, s[t + 2 + odd]);
        }
    const __m512i low_halves = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11);
    const __m512i high_halves = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
    // u[0] holds qwords 0 and 4 of rows 0-3, u[1] qwords 1 and 5, u[2] qwords
    // 2 and 6, u[3] qwords 3 and 7; u[4..7] the same for rows 4-7.
    for (int q = 0; q < 4; q++) {
        r[q] = _mm512_permutex2var_epi64(u[q], low_halves, u[q + 4]);
        r[q + 4] = _mm512_permutex2var_epi64(u[q], high_halves, u[q + 4]);
    }
}

__m512i to_planes(__m512i group)
{
    return _mm512_permutexvar_epi8(_mm512_load_si512(blocks_to_planes.index), transpose_bytes(group));
}

__m512i from_planes(__m512i planes)
{
    return transpose_bytes(_mm512_permutexvar_epi8(_mm512_load_si512(planes_to_blocks.index), planes));
}

__mmask64 chunk_mask(int n, int chunk)
{
    int bytes = n - 64 * chunk;
    return bytes >= 64 ? ~0ull : (1ull << bytes) - 1;
}

// Group g of the set goes to planes[g * stride].
void load_set(const std::uint8_t* blocks, int n, int m, __m512i* planes, int stride)
{
    if (n == 16) { // the common small size: both groups in two registers
        __m512i a = _mm512_loadu_si512(blocks), b = _mm512_loadu_si512(blocks + 64);
        planes[0] = to_planes(_mm512_permutex2var_epi64(a, _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), b));
        planes[stride] = to_planes(_mm512_permutex2var_epi64(a, _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15), b));
        return;
    }
    for (int chunk = 0; 8 * chunk < m; chunk++) {
        __mmask64 mask = chunk_mask(n, chunk);
        __m512i r[8];
        for (int t = 0; t < 8; t++)
            r[t] = _mm512_maskz_loadu_epi8(mask, blocks + t * n + 64 * chunk);
        transpose_qwords(r);
        for (int q = 0; q < 8 && 8 * chunk + q < m; q++)
            planes[(8 * chunk + q) * stride] = to_planes(r[q]);
    }
}

void store_set(std::uint8_t* blocks, int n, int m, const __m512i* planes, int stride)
{
    if (n == 16) {
        __m512i g0 = from_planes(planes[0]), g1 = from_planes(planes[stride]);
        _mm512_storeu_si512(blocks, _mm512_permutex2var_epi64(g0, _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11), g1));
        _mm512_storeu_si512(blocks + 64,
                            _mm512_permutex2var_epi64(g0, _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15), g1));
        return;
    }
    for (int chunk = 0; 8 * chunk < m; chunk++) {
        __m512i r[8];
        for (int q = 0; q < 8; q++)
            r[q] = 8 * chunk + q < m ? from_planes(planes[(8 * chunk + q) * stride]) : _mm512_setzero_si512();
        transpose_qwords(r);
        __mmask64 mask = chunk_mask(n, chunk);
        for (int t = 0; t < 8; t++)
            _mm512_mask_storeu_epi8(blocks + t * n + 64 * chunk, mask, r[t]);
    }
}

// The products are written out in assembly unless the build asks for the
// intrinsics alone: the emulated build, which has no such instructions, and
// the tests' second native build, which holds the intrinsics to the plain
// form where this processor runs them.
#if !defined(TESSARINE_X86_EMULATED) && !defined(TESSARINE_GFNI_INTRINSICS)
#define GFNI_WRITTEN_OUT
#endif

// sum ^ the product of x by the tile. Written out because GCC 12, left to
// itself, puts each XOR in a fresh register and copies it back into the sum:
// one move per product.
inline __m512i plus_product(__m512i sum, __m512i x, __m512i tile)
{
#if defined(GFNI_WRITTEN_OUT)
    __m512i product;
    asm("vgf2p8affineqb $0, %[tile], %[x], %[product]\n\t"
        "vpxorq %[product], %[sum], %[sum]"
        : [sum] "+v"(sum), [product] "=&v"(product)
        : [x] "v"(x), [tile] "v"(tile));
    return sum;
#else
    return _mm512_xor_si512(sum, _mm512_gf2p8affine_epi64_epi8(x, tile, 0));
#endif
}

#if defined(GFNI_WRITTEN_OUT)
// multiply_block<4, 4> below, on the layout of many groups (the only one it
// runs on), as one piece of assembly. Even with each product written out,
// GCC 12 still copied six of the sixteen sums from register to register on
// every step; here nothing moves. And it takes two input groups a step, so
// that one vpternlogq adds both of a sum's products: one XOR for every two
// products leaves more of the vector pipes to gf2p8affineqb. The sums
// live in zmm0 to zmm15 (row h of set k in zmm(4k + h)); a step's inputs in
// zmm16 to zmm19 (group g) and zmm22 to zmm25 (group g + 1), its tiles in
// zmm20 and zmm21, its products in zmm26 and zmm27. An odd group first goes
// alone. The tests' sweep holds it to the plain form, and the intrinsics of
// multiply_block to it, wherever this processor runs the form.
#define GFNI_LOAD(place, s) "vmovdqa64 " place ", %%zmm" #s "\n\t"
#define GFNI_STORE(place, s) "vmovdqa64 %%zmm" #s ", " place "\n\t"
#define GFNI_ZERO(place, s) "vpxorq %%zmm" #s ", %%zmm" #s ", %%zmm" #s "\n\t"
// The four rows of one set's sums, which lie side by side.
#define GFNI_SUMS(move, set, s0, s1, s2, s3)                                                                           \
    move("0" set, s0) move("64" set, s1) move("128" set, s2) move("192" set, s3)
#define GFNI_ALL_SUMS(move)                                                                                            \
    GFNI_SUMS(move, "(%[sums_01])", 0, 1, 2, 3)                                                                        \
    GFNI_SUMS(move, "(%[sums_01], %[set_row])", 4, 5, 6, 7)                                                            \
    GFNI_SUMS(move, "(%[sums_23])", 8, 9, 10, 11) GFNI_SUMS(move, "(%[sums_23], %[set_row])", 12, 13, 14, 15)
// Every set's inputs of group g (at offset 0) or g + 1 (at offset 64).
#define GFNI_INPUTS(offset, x0, x1, x2, x3)                                                                            \
    GFNI_LOAD(offset "(%[inputs_01])", x0)                                                                             \
    GFNI_LOAD(offset "(%[inputs_01], %[set_row])", x1)                                                                 \
    GFNI_LOAD(offset "(%[inputs_23])", x2) GFNI_LOAD(offset "(%[inputs_23], %[set_row])", x3)
#define GFNI_ONE_PRODUCT(x, sum)                                                                                       \
    "vgf2p8affineqb $0, %%zmm20, %%zmm" #x ", %%zmm26\n\t"                                                             \
    "vpxorq %%zmm26, %%zmm" #sum ", %%zmm" #sum "\n\t"
#define GFNI_TWO_PRODUCTS(x, next_x, sum)                                                                              \
    "vgf2p8affineqb $0, %%zmm20, %%zmm" #x ", %%zmm26\n\t"                                                             \
    "vgf2p8affineqb $0, %%zmm21, %%zmm" #next_x ", %%zmm27\n\t"                                                        \
    "vpternlogq $0x96, %%zmm26, %%zmm27, %%zmm" #sum "\n\t"
// Row h's products of one group, its tile at `tile`; of two, the second
// group's tile 64 bytes further.
#define GFNI_ONE_GROUP(tile, s0, s1, s2, s3)                                                                           \
    GFNI_LOAD(tile, 20)                                                                                                \
    GFNI_ONE_PRODUCT(16, s0) GFNI_ONE_PRODUCT(17, s1) GFNI_ONE_PRODUCT(18, s2) GFNI_ONE_PRODUCT(19, s3)
#define GFNI_TWO_GROUPS(tile, s0, s1, s2, s3)                                                                          \
    GFNI_LOAD(tile, 20)                                                                                                \
    GFNI_LOAD("64" tile, 21)                                                                                           \
    GFNI_TWO_PRODUCTS(16, 22, s0)                                                                                      \
    GFNI_TWO_PRODUCTS(17, 23, s1) GFNI_TWO_PRODUCTS(18, 24, s2) GFNI_TWO_PRODUCTS(19, 25, s3)
#define GFNI_EVERY_ROW(of_groups)                                                                                      \
    of_groups("(%[tiles_01])", 0, 4, 8, 12) of_groups("(%[tiles_01], %[tile_row])", 1, 5, 9, 13)                       \
        of_groups("(%[tiles_23])", 2, 6, 10, 14) of_groups("(%[tiles_23], %[tile_row])", 3, 7, 11, 15)

void multiply_block_written_out(const __m512i* in, __m512i* out, plane_layout at, int m, int h0, int k0, int g0, int g1)
{
    const __m512i* inputs_01 = &in[k0 * at.set_step + g0];
    const __m512i* inputs_23 = inputs_01 + 2 * at.set_step;
    const __m512i* tiles_01 = reinterpret_cast<const __m512i*>(matrices.tiles) + h0 * m + g0;
    const __m512i* tiles_23 = tiles_01 + 2 * m;
    __m512i* sums_01 = &out[k0 * at.set_step + h0];
    __m512i* sums_23 = sums_01 + 2 * at.set_step;
    auto tile_row = static_cast<std::ptrdiff_t>(sizeof(__m512i)) * m;
    auto set_row = static_cast<std::ptrdiff_t>(sizeof(__m512i)) * at.set_step;
    long groups = g1 - g0, from_out = g0 != 0;
    asm volatile("test %[from_out], %[from_out]\n\t"
                 "jz 1f\n\t"              //
                 GFNI_ALL_SUMS(GFNI_LOAD) //
                 "jmp 2f\n"
                 "1:\n\t"                 //
                 GFNI_ALL_SUMS(GFNI_ZERO) //
                 "2:\n\t"
                 "test $1, %[groups]\n\t"
                 "jz 3f\n\t"                                                     //
                 GFNI_INPUTS("0", 16, 17, 18, 19) GFNI_EVERY_ROW(GFNI_ONE_GROUP) //
                 "add $64, %[inputs_01]\n\t"
                 "add $64, %[inputs_23]\n\t"
                 "add $64, %[tiles_01]\n\t"
                 "add $64, %[tiles_23]\n\t"
                 "dec %[groups]\n"
                 "3:\n\t"
                 "test %[groups], %[groups]\n\t"
                 "jz 5f\n"
                 "4:\n\t"                                                                                           //
                 GFNI_INPUTS("0", 16, 17, 18, 19) GFNI_INPUTS("64", 22, 23, 24, 25) GFNI_EVERY_ROW(GFNI_TWO_GROUPS) //
                 "add $128, %[inputs_01]\n\t"
                 "add $128, %[inputs_23]\n\t"
                 "add $128, %[tiles_01]\n\t"
                 "add $128, %[tiles_23]\n\t"
                 "sub $2, %[groups]\n\t"
                 "jnz 4b\n"
                 "5:\n\t" //
                 GFNI_ALL_SUMS(GFNI_STORE)
                 : [inputs_01] "+r"(inputs_01), [inputs_23] "+r"(inputs_23), [tiles_01] "+r"(tiles_01),
                   [tiles_23] "+r"(tiles_23), [groups] "+r"(groups)
                 : [tile_row] "r"(tile_row), [set_row] "r"(set_row), [sums_01] "r"(sums_01), [sums_23] "r"(sums_23),
                   [from_out] "r"(from_out)
                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
                   "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22",
                   "xmm23", "xmm24", "xmm25", "xmm26", "xmm27", "memory", "cc");
}

// multiply_block<2, 8> on the layout of few groups, where it always runs on
// all eight sets of the pass and over every group at once, written out for
// the same reason: left to GCC, its sixteen sums went to the stack and back
// on every block. The sums live in zmm0 to zmm15 (row h of set k in
// zmm(8h + k), in the order they lie in `out`), a step's inputs in zmm16 to
// zmm23, its tile in zmm24, each product in zmm25.
#define GFNI_SMALL_PRODUCT(x, sum)                                                                                     \
    "vgf2p8affineqb $0, %%zmm24, %%zmm" #x ", %%zmm25\n\t"                                                             \
    "vpxorq %%zmm25, %%zmm" #sum ", %%zmm" #sum "\n\t"
#define GFNI_SMALL_HALF(x0, x1, x2, x3, s0, s1, s2, s3)                                                                \
    GFNI_SMALL_PRODUCT(x0, s0) GFNI_SMALL_PRODUCT(x1, s1) GFNI_SMALL_PRODUCT(x2, s2) GFNI_SMALL_PRODUCT(x3, s3)
#define GFNI_SMALL_ROW(tile, s0, s1, s2, s3, s4, s5, s6, s7)                                                           \
    GFNI_LOAD(tile, 24) GFNI_SMALL_HALF(16, 17, 18, 19, s0, s1, s2, s3) GFNI_SMALL_HALF(20, 21, 22, 23, s4, s5, s6, s7)

void multiply_block_written_out_small(const __m512i* in, __m512i* out, int m, int h0)
{
    const __m512i* inputs = in;
    const __m512i* tiles = reinterpret_cast<const __m512i*>(matrices.tiles) + h0 * m;
    __m512i* sums = &out[h0 * small_sets_per_pass];
    auto tile_row = static_cast<std::ptrdiff_t>(sizeof(__m512i)) * m;
    long groups = m;
    asm volatile(
        GFNI_SUMS(GFNI_ZERO, "", 0, 1, 2, 3) GFNI_SUMS(GFNI_ZERO, "", 4, 5, 6, 7) GFNI_SUMS(GFNI_ZERO, "", 8, 9, 10, 11)
            GFNI_SUMS(GFNI_ZERO, "", 12, 13, 14, 15) //
        "1:\n\t"                                     //
        GFNI_SUMS(GFNI_LOAD, "(%[inputs])", 16, 17, 18, 19) GFNI_SUMS(GFNI_LOAD, "+256(%[inputs])", 20, 21, 22, 23)
            GFNI_SMALL_ROW("(%[tiles])", 0, 1, 2, 3, 4, 5, 6, 7)
                GFNI_SMALL_ROW("(%[tiles], %[tile_row])", 8, 9, 10, 11, 12, 13, 14, 15) //
        "add $512, %[inputs]\n\t"
        "add $64, %[tiles]\n\t"
        "dec %[groups]\n\t"
        "jnz 1b\n\t" //
        GFNI_SUMS(GFNI_STORE, "(%[sums])", 0, 1, 2, 3) GFNI_SUMS(GFNI_STORE, "+256(%[sums])", 4, 5, 6, 7)
            GFNI_SUMS(GFNI_STORE, "+512(%[sums])", 8, 9, 10, 11) GFNI_SUMS(GFNI_STORE, "+768(%[sums])", 12, 13, 14, 15)
        : [inputs] "+r"(inputs), [tiles] "+r"(tiles), [groups] "+r"(groups)
        : [tile_row] "r"(tile_row), [sums] "r"(sums)
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
          "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24",
          "xmm25", "memory", "cc");
}
#undef GFNI_SMALL_PRODUCT
#undef GFNI_SMALL_HALF
#undef GFNI_SMALL_ROW
#undef GFNI_LOAD
#undef GFNI_STORE
#undef GFNI_ZERO
#undef GFNI_SUMS
#undef GFNI_ALL_SUMS
#undef GFNI_INPUTS
#undef GFNI_ONE_PRODUCT
#undef GFNI_TWO_PRODUCTS
#undef GFNI_ONE_GROUP
#undef GFNI_TWO_GROUPS
#undef GFNI_EVERY_ROW
#endif

// Output groups h0 to h0 + rows - 1 of sets k0 to k0 + sets - 1, held in
// registers across input groups g0 to g1 - 1 and added to what the groups
// before g0 left in `out`: each step loads `sets` inputs and `rows` tiles
// for rows * sets products.
template <int rows, int sets>
void multiply_block(const __m512i* in, __m512i* out, plane_layout at, int m, int h0, int k0, int g0, int g1)
{
#if defined(GFNI_WRITTEN_OUT)
    if constexpr (rows == 4 && sets == 4)
        return multiply_block_written_out(in, out, at, m, h0, k0, g0, g1);
    if constexpr (rows == 2 && sets == 8)
        return multiply_block_written_out_small(in, out, m, h0);
#endif
    const __m512i* tiles = reinterpret_cast<const __m512i*>(matrices.tiles);
    __m512i sum[std::size_t{rows}][std::size_t{sets}];
    for (int h = 0; h < rows; h++)
        for (int k = 0; k < sets; k++)
            sum[h][k] = _mm512_setzero_si512();
    for (int g = g0; g < g1; g++) {
        __m512i x[std::size_t{sets}];
        for (int k = 0; k < sets; k++)
            x[k] = _mm512_load_si512(&in[g * at.group_step + (k0 + k) * at.set_step]);
        for (int h = 0; h < rows; h++) {
            __m512i tile = _mm512_load_si512(&tiles[(h0 + h) * m + g]);
            for (int k = 0; k < sets; k++)
                sum[h][k] = plus_product(sum[h][k], x[k], tile);
        }
    }
    for (int h = 0; h < rows; h++)
        for (int k = 0; k < sets; k++) {
            __m512i* place = &out[(h0 + h) * at.group_step + (k0 + k) * at.set_step];
            _mm512_store_si512(place, g0 == 0 ? sum[h][k] : _mm512_xor_si512(sum[h][k], _mm512_load_si512(place)));
        }
}

// Sixteen accumulators: 2 rows of tiles by 8 sets for few groups, every
// group at once; 4 by 4 for many, over chunks of `chunk` groups and
// `rows_at_once` output groups at a time, so that what the products read
// stays in L1, and the sums go to `out` and back once a chunk. Rows left
// over when m is not a whole number of blocks go one at a time.
template <int rows, int sets>
void multiply(const __m512i* in, __m512i* out, plane_layout at, int m, int sets_per_pass, int chunk, int rows_at_once)
{
    int whole = m - m % rows;
    for (int h0 = 0; h0 < whole; h0 += rows_at_once) {
        int h1 = std::min(whole, h0 + rows_at_once);
        for (int g0 = 0; g0 < m; g0 += chunk) {
            int g1 = std::min(m, g0 + chunk);
            for (int h = h0; h < h1; h += rows)
                for (int k0 = 0; k0 < sets_per_pass; k0 += sets)
                    multiply_block<rows, sets>(in, out, at, m, h, k0, g0, g1);
        }
    }
    for (int g0 = 0; g0 < m; g0 += chunk) {
        int g1 = std::min(m, g0 + chunk);
        for (int h = whole; h < m; h++)
            for (int k0 = 0; k0 < sets_per_pass; k0 += sets)
                multiply_block<1, sets>(in, out, at, m, h, k0, g0, g1);
    }
}

template <int sets_per_pass>
void full_pass(std::uint8_t* blocks, int n, int m, __m512i* planes_in)
{
    constexpr bool large = sets_per_pass == large_sets_per_pass;
    plane_layout at = large ? large_layout(m) : small_layout;
    __m512i* planes_out = planes_in + lane_planes;
    for (int k = 0; k < sets_per_pass; k++)
        load_set(blocks + k * blocks_per_set * n, n, m, &planes_in[k * at.set_step], at.group_step);
    if constexpr (large)
        multiply<4, 4>(planes_in, planes_out, at, m, sets_per_pass, large_chunk, large_rows_at_once);
    else
        multiply<2, 8>(planes_in, planes_out, at, m, sets_per_pass, m, m);
    for (int k = 0; k < sets_per_pass; k++)
        store_set(blocks + k * blocks_per_set * n, n, m, &planes_out[k * at.set_step], at.group_step);
}

// Block size 16, the most common: two groups, so four tiles, which stay in
// registers with the whole set of eight blocks on its way through.
void sixteen_byte_sets(std::uint8_t* blocks, std::size_t sets)
{
    const __m512i* tiles = reinterpret_cast<const __m512i*>(matrices.tiles);
    const __m512i t00 = _mm512_load_si512(&tiles[0]), t01 = _mm512_load_si512(&tiles[1]);
    const __m512i t10 = _mm512_load_si512(&tiles[2]), t11 = _mm512_load_si512(&tiles[3]);
    for (; sets > 0; sets--, blocks += blocks_per_set * 16) {
        __m512i in[2], out[2];
        load_set(blocks, 16, 2, in, 1);
        out[0] = _mm512_xor_si512(_mm512_gf2p8affine_epi64_epi8(in[0], t00, 0),
                                  _mm512_gf2p8affine_epi64_epi8(in[1], t01, 0));
        out[1] = _mm512_xor_si512(_mm512_gf2p8affine_epi64_epi8(in[0], t10, 0),
                                  _mm512_gf2p8affine_epi64_epi8(in[1], t11, 0));
        store_set(blocks, 16, 2, out, 1);
    }
}

// What a pass of `sets` sets reads and writes of the lane, present before it
// runs: the planes always, the tail for a batch that is not whole.
void populate_lane(lane_scratch& lane, __m512i* planes_in, int n, int m, int sets, std::size_t count)
{
    int groups = sets == large_sets_per_pass ? padded_groups(m) : m;
    std::size_t planes = sizeof(__m512i) * static_cast<std::size_t>(sets * groups);
    populate_pages(planes_in, planes, lane.in_present);
    populate_pages(planes_in + lane_planes, planes, lane.out_present);
    std::size_t batch = static_cast<std::size_t>(sets * blocks_per_set);
    if (count % batch != 0)
        populate_pages(lane.tail, batch * static_cast<std::size_t>(n), lane.tail_present);
}

} // namespace

// Sets of eight blocks of 16 bytes go straight through; the rest in passes.
void matrix_gfni(bool, std::uint8_t* blocks, std::size_t count, int lane_number)
{
    lane_scratch& lane = lanes[lane_number];
    __m512i* planes = planes_of_lane(lane_number);
    int n = cipher_state.block_size;
    int m = matrices.groups;
    populate_lane(lane, planes, n, m, m >= large_from_groups ? large_sets_per_pass : small_sets_per_pass,
                  n == 16 ? count % blocks_per_set : count);
    if (n == 16) {
        std::size_t whole_sets = count / blocks_per_set;
        sixteen_byte_sets(blocks, whole_sets);
        blocks += whole_sets * blocks_per_set * 16;
        count -= whole_sets * blocks_per_set;
    }
    if (m >= large_from_groups)
        in_whole_batches(blocks, count, large_sets_per_pass * blocks_per_set, lane.tail,
                         [n, m, planes](std::uint8_t* pass) { full_pass<large_sets_per_pass>(pass, n, m, planes); });
    else
        in_whole_batches(blocks, count, small_sets_per_pass * blocks_per_set, lane.tail,
                         [n, m, planes](std::uint8_t* pass) { full_pass<small_sets_per_pass>(pass, n, m, planes); });
}
