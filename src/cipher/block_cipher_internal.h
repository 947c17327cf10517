// The block cipher inside: its one working state, the key schedule and the
// plain block transform, for src/cipher and the cipher's own tests. Nothing
// here knows of files or the console; the rest of the program uses only what
// the public block_cipher.h offers.
#pragma once

#include "block_cipher.h"

#include <cstddef>
#include <cstdint>

constexpr int block_size_modulus = 1025;
// Every slot that coefficient_slot yields at block size 1024: the largest is
// that of the pair (1021, 1023), 525817.
constexpr std::size_t coefficient_table_capacity = 525818;

// From this block size on, a run uses most of the pages of the cipher's
// large buffers (the table, the matrices, the workspaces and the lanes'
// planes), which are then asked for as huge pages before their first touch.
constexpr int huge_pages_from_block_size = 512;

struct cipher_state_record {
    std::uint8_t buffer_a[max_block_size];
    std::uint8_t buffer_b[max_block_size];
    std::int8_t key_bytes[max_block_size];
    std::uint8_t coefficient_table[coefficient_table_capacity];
    std::uint8_t io_block[max_block_size];
    std::int32_t block_size;
};

// Zero at start, alive until exit, changed only by the key schedule and the
// block transform (the cipher's tests fill io_block for the plain layers).
extern cipher_state_record cipher_state;

// Raised by the key schedule whenever the key changes: everything derived
// from an older key is stale.
extern std::uint64_t key_generation;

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

// Key schedule.
std::size_t coefficient_slot(int i, int j);
void set_coefficient(int i, int j, int value);
std::uint8_t get_coefficient(int i, int j);
// The cell a key value names in the rotation layer.
int rotation_cell(int key_value, int n);

// Row i's coefficients, C(i, j) at [j]: the slots of one row follow each
// other, so a row can be read as one run of bytes.
static inline const std::uint8_t* coefficient_row(int i)
{
    return cipher_state.coefficient_table + coefficient_slot(i, 0);
}

// The plain block transform, on io_block[0..n-1], exactly as the file
// format defines it.
void encrypt_block();
void decrypt_block();
void mix_forward();
void mix_inverse();
void rotate_forward();
void rotate_inverse();
void rotate3(int a, int b, int c);

// True when enciphering with the loaded key leaves every byte of a block
// with its own 8 bits: the transform is the identity, or only moves whole
// bytes. Exact, not a guess. From then on, blocks of such a key are
// transformed by moving their bytes alone.
bool key_only_moves_bytes();
