// Keys that leave the data readable. Per bit plane the transform is one
// linear map, so it moves whole bytes exactly when every block with a single
// byte of 0xFF enciphers to a block with a single byte of 0xFF: the column of
// that byte in every plane's matrix is then one and the same unit vector.
#include "fast_transform.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace {

// 256 blocks of the largest size: one whole batch of the AVX2 form.
alignas(64) std::uint8_t blocks[1 << 18];

// A block of random bytes that comes out as anything but a rearrangement of
// its own bytes proves the key mixes; for every key that does, one block
// almost always shows it, at the cost of one block.
bool mixes_a_random_block(std::size_t n)
{
    std::mt19937 generator(0x7e55a);
    for (std::size_t i = 0; i < n; i++)
        blocks[i] = static_cast<std::uint8_t>(generator());
    std::uint8_t* out = blocks + n;
    std::memcpy(out, blocks, n);
    encrypt_blocks(out, 1);
    std::sort(blocks, blocks + n);
    std::sort(out, out + n);
    return std::memcmp(blocks, out, n) != 0;
}

bool is_single_full_byte(const std::uint8_t* block, std::size_t n)
{
    std::size_t full = 0;
    for (std::size_t i = 0; i < n; i++) {
        if (block[i] != 0 && block[i] != 0xff)
            return false;
        full += block[i] == 0xff;
    }
    return full == 1;
}

// Enciphering moves the byte at source[c] to c; deciphering moves it back.
struct byte_moves {
    std::uint64_t generation; // 0: nothing known yet
    bool only_moves, identity;
    std::uint16_t forward_source[max_block_size];
    std::uint16_t inverse_source[max_block_size];
};
byte_moves moves;

// The exact test: all n unit blocks, in batches; they are as many blocks as
// the matrices pay off for, and those matrices serve the run after. Unit
// block j comes out as a unit block at the place byte j moves to.
bool find_byte_moves(std::size_t n)
{
    if (mixes_a_random_block(n))
        return false;
    plan_blocks(true, n);
    std::size_t batch = sizeof blocks / n;
    moves.identity = true;
    for (std::size_t first = 0; first < n; first += batch) {
        std::size_t count = std::min(batch, n - first);
        std::memset(blocks, 0, count * n);
        for (std::size_t b = 0; b < count; b++)
            blocks[b * n + first + b] = 0xff;
        encrypt_blocks(blocks, count);
        for (std::size_t b = 0; b < count; b++) {
            const std::uint8_t* block = blocks + b * n;
            if (!is_single_full_byte(block, n))
                return false;
            auto j = static_cast<std::uint16_t>(first + b);
            auto to = static_cast<std::uint16_t>(std::find(block, block + n, 0xff) - block);
            moves.forward_source[to] = j;
            moves.inverse_source[j] = to;
            moves.identity = moves.identity && to == j;
        }
    }
    return true;
}

// Output bit r of a tile is formed from byte 7 - r: one byte of each tile
// in the tile row makes up one row of the plane's matrix.
int weight_one_tile_rows(int n)
{
    int m = matrices.groups, count = 0;
    for (int b = 0; b < 8; b++)
        for (int i = 0; i < n; i++) {
            int weight = 0;
            for (int g = 0; g < m; g++)
                weight += __builtin_popcountll(matrices.tiles[((i / 8) * m + g) * 8 + b] >> (8 * (7 - i % 8)) & 0xff);
            count += weight == 1;
        }
    return count;
}

int weight_one_packed_rows(int n)
{
    int m = matrices.groups, count = 0;
    for (int b = 0; b < 8; b++)
        for (int i = 0; i < n; i++) {
            int weight = 0;
            for (int g = 0; g < m; g++)
                weight += __builtin_popcount(matrices.rows[b][g][i]);
            count += weight == 1;
        }
    return count;
}

} // namespace

int rows_copying_one_bit(matrix_packing packing)
{
    bool tiles = packing == matrix_packing::tiles;
    prepare_matrices(true, tiles ? matrix_packing::tiles : matrix_packing::rows);
    int n = cipher_state.block_size;
    return tiles ? weight_one_tile_rows(n) : weight_one_packed_rows(n);
}

int bits_copied_by_key() { return rows_copying_one_bit(run_packing()); }

bool key_only_moves_bytes()
{
    if (moves.generation != key_generation) {
        moves.only_moves = find_byte_moves(static_cast<std::size_t>(cipher_state.block_size));
        moves.generation = key_generation;
    }
    return moves.only_moves;
}

key_class classify_key()
{
    if (!key_only_moves_bytes())
        return key_class::mixes;
    return moves.identity ? key_class::changes_nothing : key_class::moves_bytes;
}

bool byte_moves_ready() { return moves.generation == key_generation && moves.only_moves; }

void move_bytes(bool encipher, std::uint8_t* block, std::size_t count)
{
    if (moves.identity)
        return;
    int n = cipher_state.block_size;
    const std::uint16_t* source = encipher ? moves.forward_source : moves.inverse_source;
    for (std::size_t b = 0; b < count; b++, block += n)
        permute_bytes(block, source, n);
}
