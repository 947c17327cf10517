// The plain layers, line for line as the file format defines them. Faster
// forms elsewhere are checked against these.
#include "block_cipher_internal.h"

#include <cstring>

namespace {

std::uint8_t* const buffer_a = cipher_state.buffer_a;
std::uint8_t* const buffer_b = cipher_state.buffer_b;

int key_value(int i) { return cipher_state.key_bytes[i]; }

// The raw tests compare loop counters with the signed key value before any
// remainder: a key value of n or more never suppresses a step.
bool rotation_step_taken(int i, int j)
{
    int ki = key_value(i);
    return i != j && i != ki && j != ki;
}

} // namespace

// A negative remainder is brought into the block by adding n, so that every
// key byte names a cell and every key is usable.
int rotation_cell(int key_value, int n)
{
    int p = key_value % n;
    return p < 0 ? p + n : p;
}

void mix_forward()
{
    int n = cipher_state.block_size;
    buffer_b[n - 1] = buffer_a[n - 1];
    for (int i = 0; i <= n - 2; i++) {
        std::uint8_t x = buffer_a[i];
        for (int j = i + 1; j <= n - 1; j++)
            x ^= static_cast<std::uint8_t>(buffer_a[j] & get_coefficient(i, j));
        buffer_b[i] = x;
    }
}

// Row i reads only bytes after i, and the loop restores those first: running
// backwards is what makes this the exact inverse of mix_forward.
void mix_inverse()
{
    int n = cipher_state.block_size;
    buffer_a[n - 1] = buffer_b[n - 1];
    for (int i = n - 2; i >= 0; i--) {
        std::uint8_t x = buffer_b[i];
        for (int j = n - 1; j >= i + 1; j--)
            x ^= static_cast<std::uint8_t>(buffer_a[j] & get_coefficient(i, j));
        buffer_a[i] = x;
    }
}

void rotate3(int a, int b, int c)
{
    int n = cipher_state.block_size;
    int p = rotation_cell(a, n), q = rotation_cell(b, n), r = rotation_cell(c, n);
    if (p == q || q == r || p == r)
        return;
    std::uint8_t at_p = buffer_b[p];
    buffer_b[p] = buffer_b[q];
    buffer_b[q] = buffer_b[r];
    buffer_b[r] = at_p;
}

void rotate_forward()
{
    int n = cipher_state.block_size;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            if (rotation_step_taken(i, j))
                rotate3(i, key_value(j), key_value(i));
}

// Swapping the last two arguments turns each three-cell move into its
// inverse; walking the pairs backwards undoes rotate_forward step by step.
void rotate_inverse()
{
    int n = cipher_state.block_size;
    for (int i = n - 1; i >= 0; i--)
        for (int j = n - 1; j >= 0; j--)
            if (rotation_step_taken(i, j))
                rotate3(i, key_value(i), key_value(j));
}

void encrypt_block()
{
    auto n = static_cast<std::size_t>(cipher_state.block_size);
    std::memcpy(buffer_a, cipher_state.io_block, n);
    mix_forward();
    rotate_forward();
    std::memcpy(buffer_a, buffer_b, n);
    mix_forward();
    std::memcpy(cipher_state.io_block, buffer_b, n);
}

void decrypt_block()
{
    auto n = static_cast<std::size_t>(cipher_state.block_size);
    std::memcpy(buffer_b, cipher_state.io_block, n);
    mix_inverse();
    std::memcpy(buffer_b, buffer_a, n);
    rotate_inverse();
    mix_inverse();
    std::memcpy(cipher_state.io_block, buffer_a, n);
}
