#include "cipher.h"
#include "fast_transform.h"

#include <algorithm>
#include <cstring>

cipher_state_record cipher_state;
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

// a % d by two multiplications, for any 32-bit a and d >= 1 (the method of
// Lemire, Kaser and Kurz): exact, and the table takes no division per
// coefficient. inverse = 2^64 / d rounded up, 0 for d = 1.
std::uint64_t remainder_inverse(std::uint32_t d) { return ~std::uint64_t{0} / d + 1; }

std::uint32_t fast_remainder(std::uint32_t a, std::uint64_t inverse, std::uint32_t d)
{
    std::uint64_t fraction = inverse * a;
    return static_cast<std::uint32_t>((static_cast<unsigned __int128>(fraction) * d) >> 64);
}

// ((i + 1) * k) % j as C++ computes it for a signed key byte k: the sign
// of the dividend.
int coefficient_value(int i, int k, int j, std::uint64_t inverse)
{
    auto magnitude = static_cast<std::uint32_t>((i + 1) * (k < 0 ? -k : k));
    auto r = static_cast<int>(fast_remainder(magnitude, inverse, static_cast<std::uint32_t>(j)));
    return k < 0 ? -r : r;
}

// Filling from the last row back means that where two pairs share a slot,
// the pair with the smaller i writes last and keeps it.
void fill_coefficients(int n)
{
    std::uint64_t inverse[max_block_size];
    for (int j = 1; j < n; j++)
        inverse[j] = remainder_inverse(static_cast<std::uint32_t>(j));
    for (int i = n - 2; i >= 0; i--) {
        int k = cipher_state.key_bytes[i];
        for (int j = n - 1; j > i; j--)
            set_coefficient(i, j, coefficient_value(i, k, j, inverse[j]));
    }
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
    key_generation++;
    cipher_state.block_size = n;
    std::memcpy(cipher_state.key_bytes, key_file_start, static_cast<std::size_t>(n));
    // The furthest slot of all is that of (n - 2, n - 1) or (n - 3, n - 1).
    if (n > 1)
        populate_pages(cipher_state.coefficient_table,
                       std::max(coefficient_slot(n - 2, n - 1), n > 2 ? coefficient_slot(n - 3, n - 1) : 0) + 1);
    fill_coefficients(n);
}
