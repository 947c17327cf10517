// The block cipher: its one working state, the key schedule and the block
// transform. Nothing here knows of files or the console.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int max_block_size = 1024;
constexpr int block_size_modulus = 1025;
// Every slot that coefficient_slot yields at block size 1024: the largest is
// that of the pair (1021, 1023), 525817.
constexpr std::size_t coefficient_table_capacity = 525818;

struct cipher_state_record {
    std::uint8_t buffer_a[max_block_size];
    std::uint8_t buffer_b[max_block_size];
    std::int8_t key_bytes[max_block_size];
    std::uint8_t coefficient_table[coefficient_table_capacity];
    std::uint8_t io_block[max_block_size];
    std::int32_t block_size;
};

// Zero at start, alive until exit, changed only by the key schedule and the
// block transform.
extern cipher_state_record cipher_state;

// Key schedule.
std::int32_t block_size_for_key_size(std::int64_t key_file_size);
// Takes the first n bytes of a key file of the given size (at least 1 byte).
void schedule_key(const std::uint8_t* key_file_start, std::int64_t key_file_size);
std::size_t coefficient_slot(int i, int j);
void set_coefficient(int i, int j, int value);
std::uint8_t get_coefficient(int i, int j);
// The cell a key value names in the rotation layer.
int rotation_cell(int key_value, int n);

// The plain block transform, on io_block[0..n-1], exactly as the file
// format defines it.
void encrypt_block();
void decrypt_block();
void mix_forward();
void mix_inverse();
void rotate_forward();
void rotate_inverse();
void rotate3(int a, int b, int c);

// Transform `count` consecutive blocks of n bytes in place with the loaded
// key: the same bytes as encrypt_block / decrypt_block on each, by the
// fastest form this machine runs.
void encrypt_blocks(std::uint8_t* blocks, std::size_t count);
void decrypt_blocks(std::uint8_t* blocks, std::size_t count);
// True when enciphering with the loaded key leaves every byte of a block
// with its own 8 bits: the transform is the identity, or only moves whole
// bytes. Exact, not a guess. From then on, blocks of such a key are
// transformed by moving their bytes alone.
bool key_only_moves_bytes();

// Tells the transform how many blocks a run is about to hand it, in pieces,
// so that it can set up the form that pays off over all of them.
void plan_blocks(bool encipher, std::uint64_t expected_blocks);

// True once key_only_moves_bytes has found that the loaded key leaves every
// block as it is: transforming is then nothing at all.
bool key_moves_nothing();

// Every form's batch of blocks divides this many, or a larger batch leaves
// what is left to batches that do: a run that hands the transform whole
// multiples of it never pays for a batch filled up with zero blocks until
// its last chunk.
constexpr std::size_t largest_batch_blocks = 256;

// Threads: up to transform_lanes of them may transform blocks at once, each
// in a lane of its own, once transform_ready says that no set-up is left to
// do for this key and direction; until then only one thread may. Lane 0 is
// the one encrypt_blocks and decrypt_blocks use.
constexpr int transform_lanes = 8;
bool transform_ready(bool encipher);
void transform_blocks_in_lane(bool encipher, std::uint8_t* blocks, std::size_t count, int lane);
