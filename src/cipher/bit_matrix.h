// The whole transform of one direction as bit matrices, made once per key
// for the matrix forms, in the packing each one reads, and the memory they
// are made in.
#pragma once

#include "../platform/platform.h"
#include "block_cipher_internal.h"

#include <cstddef>
#include <cstdint>

// What a matrix form reads of `matrices`: none for the forms that work from
// cipher_state alone.
enum class matrix_packing { none, tiles, rows, bytes };

// The byte-mask forms hold a block in one to four 16-byte registers: they
// serve block sizes up to this one at most; the one on 64-bit words, in one
// to four words, up to the second, from where the four Russians form is
// faster.
constexpr int largest_byte_mask_block = 64;
constexpr int largest_word_mask_block = 32;

// For bit plane b, output bit i is the parity of (row i of E_b) AND input
// plane b. Columns are grouped by 8; each matrix form reads its own packing
// of the same bits.
constexpr int max_groups = max_block_size / 8;
struct prepared_matrices {
    std::uint64_t generation;
    bool encipher;
    int groups; // ceil(n / 8)
    bool tiles_packed, rows_packed, bytes_packed;
    // tiles: 8 x 8 tiles laid out for gf2p8affineqb, tile (h, g) of plane b
    // at [(h * groups + g) * 8 + b]; a huge page apart from the fields
    // above, so that it may be one (ask_huge_pages)
    alignas(huge_page_bytes) std::uint64_t tiles[max_groups * max_groups * 8];
    // rows: bit c of rows[b][g][i] is E_b[i][8g + c]
    alignas(64) std::uint8_t rows[8][max_groups][max_block_size];
    // bytes, up to largest_byte_mask_block only: bit b of bytes[i][j] is
    // E_b[i][j], so that output byte i is the XOR over j of input byte j AND
    // bytes[i][j]; zero past n
    alignas(64) std::uint8_t bytes[largest_byte_mask_block][largest_byte_mask_block];
};
extern prepared_matrices matrices;
void prepare_matrices(bool encipher, matrix_packing packing);
// The memory in which the matrices are made, one part for each of the
// threads that make them, and then the scratch of the lane of the same
// number: set-up and transforms never overlap, and the pages the set-up has
// had are then had already, so that a run takes each page's first touch
// once, on as many cores as made the planes. Enciphering at block size 1024
// fills the first 288 KiB of a part.
constexpr int plane_workspace_lanes = transform_lanes;
constexpr std::size_t plane_workspace_bytes = 3 * std::size_t{max_block_size} * max_block_size / 8;
void* plane_workspace(int lane);
// The matrices now are those of this key and direction, in some packing.
bool matrices_prepared(bool encipher);
// The matrices prepared now are laid out in `packing` too.
bool matrices_packed(matrix_packing packing);

// How much of the L1 data cache the byte tables of one pass of the four
// Russians forms on 512-bit words fill: 48 KiB where the processor reports
// that much or more, 32 KiB where it reports less, or nothing. The choice is
// made once, the first time a form asks; the tests fix each in turn, before
// any thread transforms, so that every one that a processor may get runs on
// every machine.
enum class table_fill { kib_32, kib_48 };
table_fill four_russians_fill();
void fix_four_russians_fill(table_fill fill);
