// The faster forms of the block transform, all derived from cipher_state once
// per key and checked against the plain layers by the tests.
#pragma once

#include "cipher.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

// The work done once per key, outside the forms: on x86-64 each such
// function is built for AVX-512, for AVX2 and for plain x86-64, and the
// loader picks the one this processor runs. Elsewhere, and in a build that
// asks for no clones (that of ThreadSanitizer), the compiler's vectors for
// the target serve.
#if defined(__x86_64__) && !defined(TESSARINE_NO_CLONES)
#define VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define VECTOR_CLONES
#endif

// What a matrix form reads of `matrices`: none for the forms that work from
// cipher_state alone.
enum class matrix_packing { none, tiles, rows, bytes };

// The byte-mask forms hold a block in one to four 16-byte registers: they
// serve block sizes up to this one at most; the one on 64-bit words, in one
// to four words, up to the second, from where the four Russians form is
// faster.
constexpr int largest_byte_mask_block = 64;
constexpr int largest_word_mask_block = 32;

// One form of the transform. Every form gives the bytes of encrypt_block and
// decrypt_block for the keys it serves; they differ in what they cost to set
// up and per block. Before `transform` runs:
// - `available` (null: always) has said yes. A form built for instructions
//   this processor lacks must not run at all, not even in part.
// - A key is loaded by schedule_key, and `serves_key` (null: every key) says
//   yes for it. A form made for some keys alone gives other bytes for the
//   rest: whatever walks the table skips it for a key it does not serve.
// - A form whose packing is not none reads `matrices`, which must be
//   prepared for this key, this direction and this packing:
//   prepare_matrices(encipher, packing).
// - `lane` is below transform_lanes, and no other thread uses it meanwhile.
// - The block size is from `smallest_block_size` (at least 1) to
//   `largest_block_size`: the sizes where runs may take the form, those
//   where it beats the forms after it. The sweep checks it at every one.
// transform_blocks_with sees to the key's set-up; callers ask `available`,
// form_serves and form_serves_key.
struct transform_form {
    const char* name;
    bool (*available)();
    matrix_packing packing;
    void (*transform)(bool encipher, std::uint8_t* blocks, std::size_t count, int lane);
    int smallest_block_size, largest_block_size;
    bool (*serves_key)() = nullptr;
};

// Every form this build has, once each: "plain" (the layers as defined,
// block by block), then "direct" (the same layers with the rotation composed
// into one permutation), then "byte_moves" (for a key that only moves bytes,
// those moves alone), then the matrix forms, each before those it beats at
// every block size it takes. Runs use a form made for some keys where it
// serves the key in force, and otherwise the first matrix form this
// processor runs that takes the key's block size.
std::span<const transform_form> transform_forms();
const transform_form& form_named(std::string_view name);
bool form_available(const transform_form& form);
// The form takes blocks of n bytes: n is from its smallest block size to its
// largest.
bool form_serves(const transform_form& form, int n);
// The form serves the key in force, as far as what it does to data goes.
bool form_serves_key(const transform_form& form);
void transform_blocks_with(const transform_form& form, bool encipher, std::uint8_t* blocks, std::size_t count,
                           int lane = 0);

// Row i's coefficients, C(i, j) at [j]: the slots of one row follow each
// other, so a row can be read as one run of bytes.
static inline const std::uint8_t* coefficient_row(int i)
{
    return cipher_state.coefficient_table + coefficient_slot(i, 0);
}

// Raised by the key schedule whenever the key changes: everything derived
// from an older key is stale.
extern std::uint64_t key_generation;

// Where each byte of a block comes from: enciphering moves the byte at
// forward_source[c] to c, deciphering moves the byte at inverse_source[c]
// to c, and each undoes the other.
struct byte_permutation {
    std::uint16_t forward_source[max_block_size];
    std::uint16_t inverse_source[max_block_size];
};

// The rotation composed once per key.
struct prepared_rotation : byte_permutation {
    std::uint64_t generation; // 0: nothing prepared yet
};
extern prepared_rotation rotation;
void prepare_rotation();

// Byte c of the block becomes the byte that was at source[c].
void permute_bytes(std::uint8_t* bytes, const std::uint16_t* source, int n);
void direct_encrypt(std::uint8_t* block);
void direct_decrypt(std::uint8_t* block);

// How much of the L1 data cache the byte tables of one pass of the four
// Russians form on 512-bit words fill: 48 KiB where the processor reports
// that much or more, 32 KiB where it reports less, or nothing. The choice is
// made once, the first time a form asks; the tests fix each in turn, before
// any thread transforms, so that every one that a processor may get runs on
// every machine.
enum class table_fill { kib_32, kib_48 };
table_fill four_russians_fill();
void fix_four_russians_fill(table_fill fill);

// The whole transform of one direction as bit matrices: for bit plane b,
// output bit i is the parity of (row i of E_b) AND input plane b. Columns
// are grouped by 8; each matrix form reads its own packing of the same bits.
constexpr int max_groups = max_block_size / 8;
struct prepared_matrices {
    std::uint64_t generation;
    bool encipher;
    int groups; // ceil(n / 8)
    bool tiles_packed, rows_packed, bytes_packed;
    // tiles: 8 x 8 tiles laid out for gf2p8affineqb, tile (h, g) of plane b
    // at [(h * groups + g) * 8 + b]
    alignas(64) std::uint64_t tiles[max_groups * max_groups * 8];
    // rows: bit c of rows[b][g][i] is E_b[i][8g + c]
    alignas(64) std::uint8_t rows[8][max_groups][max_block_size];
    // bytes, up to largest_byte_mask_block only: bit b of bytes[i][j] is
    // E_b[i][j], so that output byte i is the XOR over j of input byte j AND
    // bytes[i][j]; zero past n
    alignas(64) std::uint8_t bytes[largest_byte_mask_block][largest_byte_mask_block];
};
extern prepared_matrices matrices;
void prepare_matrices(bool encipher, matrix_packing packing);
// The memory in which the matrices are made, one part for each of the two
// threads that make them, and then the scratch of lanes 0 and 1 of a form:
// set-up and transforms never overlap, and the pages the set-up has had are
// then had already, so that a run takes each page's first touch once.
// Enciphering at block size 1024 fills its first 288 KiB.
constexpr int plane_workspace_lanes = 2;
constexpr std::size_t plane_workspace_bytes = 3 * std::size_t{max_block_size} * max_block_size / 8;
void* plane_workspace(int lane);
// The matrices now are those of this key and direction, in some packing.
bool matrices_prepared(bool encipher);
// The matrices prepared now are laid out in `packing` too.
bool matrices_packed(matrix_packing packing);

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

// Runs `full_batch` over whole batches of `batch` blocks. A last batch that
// is not full runs on `spare`, a copy filled up with zero blocks, which the
// transform keeps zero and which are never copied back.
template <typename batch_transform>
static inline void in_whole_batches(std::uint8_t* blocks, std::size_t count, std::size_t batch, std::uint8_t* spare,
                                    batch_transform full_batch)
{
    auto batch_bytes = batch * static_cast<std::size_t>(cipher_state.block_size);
    for (; count >= batch; count -= batch, blocks += batch_bytes)
        full_batch(blocks);
    if (count == 0)
        return;
    std::size_t left = count * static_cast<std::size_t>(cipher_state.block_size);
    std::memcpy(spare, blocks, left);
    std::memset(spare + left, 0, batch_bytes - left);
    full_batch(spare);
    std::memcpy(blocks, spare, left);
}

// What a key that only moves bytes does to a block, as key_only_moves_bytes
// finds it. The form "byte_moves" does these moves, and serves the key in
// force while `generation` is its generation and `only_moves` holds.
struct key_byte_moves : byte_permutation {
    std::uint64_t generation; // 0: nothing known yet
    bool only_moves, identity;
};
extern key_byte_moves key_moves;

// The packing of the matrix form that runs use on this processor.
matrix_packing run_packing();

// How many of the 8n rows of the enciphering matrices, read in `packing`,
// hold a single one: output bits that are one input bit copied as it is.
int rows_copying_one_bit(matrix_packing packing);
// At least that many, and for every key but one in billions exactly that
// many: the output bits that 64 random blocks show to be copies of an input
// bit, found without the matrices, from the layers alone.
int rows_copying_one_bit_at_most();
