#include "../platform/platform.h"
#include "block_cipher_internal.h"

#include <algorithm>
#include <cstring>

alignas(huge_page_bytes) cipher_state_record cipher_state;
std::uint64_t key_generation = 0;

std::int32_t block_size_for_key_size(std::int64_t key_file_size)
{
    auto n = static_cast<std::int32_t>(key_file_size % block_size_modulus);
    return n == 0 ? max_block_size : n;
}

std::int32_t block_size() { return cipher_state.block_size; }

bool loaded_key_is(const std::uint8_t* key_file_start)
{
    return std::memcmp(cipher_state.key_bytes, key_file_start, static_cast<std::size_t>(cipher_state.block_size)) == 0;
}

int bit_planes_only_moved()
{
    int n = cipher_state.block_size;
    for (int i = 0; i < n; i++)
        if (cipher_state.key_bytes[i] < 0)
            return 0;
    int planes = 0;
    for (int b = 0; b < 8; b++)
        planes += (1 << b) >= n - 1;
    return planes;
}

// Not a dense packing: rows overlap from block size 8 on, and no slot is
// shared by more than two pairs. Enciphered files depend on this formula.
std::size_t coefficient_slot(int i, int j)
{
    int n = cipher_state.block_size;
    return static_cast<std::size_t>(j + i * (n - i / 2));
}

void set_coefficient(int i, int j, int value)
{
    cipher_state.coefficient_table[coefficient_slot(i, j)] = static_cast<std::uint8_t>(value);
}

std::uint8_t get_coefficient(int i, int j) { return cipher_state.coefficient_table[coefficient_slot(i, j)]; }

namespace {

// Row i's coefficients are the remainders of one dividend, (i + 1) * |k|,
// below 2^17, by every j after i: a quotient from a multiplication by 1 / j
// in double precision is off by at most one either way (its error is far
// below 1 / j, the distance from a / j to the next whole number), and one
// correction each way makes the remainder exact; checked exhaustively
// against % for every dividend and divisor a key can give. In 32-bit lanes,
// so that the compiler's vectors take several columns at once.
VECTOR_CLONES void fill_row(int i, int k, int n, const double* reciprocal, std::uint8_t* slots)
{
    int a = (i + 1) * (k < 0 ? -k : k);
    auto dividend = static_cast<double>(a);
    for (int j = i + 1; j < n; j++) {
        int q = static_cast<int>(dividend * reciprocal[j]);
        int r = a - q * j;
        r += r < 0 ? j : 0;
        r -= r >= j ? j : 0;
        // The sign of the dividend, as C++ gives it for a signed key byte.
        slots[j] = static_cast<std::uint8_t>(k < 0 ? -r : r);
    }
}

// Filling from the last row back means that where two pairs share a slot,
// the pair with the smaller i writes last and keeps it.
void fill_coefficients(int n)
{
    double reciprocal[max_block_size];
    for (int j = 1; j < n; j++)
        reciprocal[j] = 1.0 / j;
    for (int i = n - 2; i >= 0; i--)
        fill_row(i, cipher_state.key_bytes[i], n, reciprocal, cipher_state.coefficient_table + coefficient_slot(i, 0));
}

} // namespace

void schedule_key(const std::uint8_t* key_file_start, std::int64_t key_file_size)
{
    int n = block_size_for_key_size(key_file_size);
    // The same key gives the same table: loading the key already loaded (the
    // tests and the fuzz targets load one per use) keeps what was prepared.
    if (key_generation != 0 && n == cipher_state.block_size &&
        std::memcmp(cipher_state.key_bytes, key_file_start, static_cast<std::size_t>(n)) == 0)
        return;
    // Before the state's first touch, that of the key's bytes included.
    if (key_generation == 0 && n >= huge_pages_from_block_size)
        ask_huge_pages(&cipher_state, sizeof cipher_state);
    key_generation++;
    cipher_state.block_size = n;
    std::memcpy(cipher_state.key_bytes, key_file_start, static_cast<std::size_t>(n));
    // The furthest slot of all is that of (n - 2, n - 1) or (n - 3, n - 1).
    if (n > 1)
        populate_pages(cipher_state.coefficient_table,
                       std::max(coefficient_slot(n - 2, n - 1), n > 2 ? coefficient_slot(n - 3, n - 1) : 0) + 1);
    fill_coefficients(n);
}
