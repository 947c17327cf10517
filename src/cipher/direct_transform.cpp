// The layers as defined, minus the repeated work: the rotation depends on the
// key alone, so its n * n steps are composed once into a permutation, and
// each mixing row reads its coefficients as one contiguous run of slots.
#include "fast_transform.h"

#include <cstring>

prepared_rotation rotation;

namespace {

// Tracks, for every cell, which starting cell's byte sits there now; each
// step is the same three-cell move rotate3 makes on the bytes. Within row i
// the cells p and r are the same for every step and never the third cell q
// of a step that moves anything, so they are carried in registers: a step
// is then one load and one store, at q. Step j == i needs no test of its
// own: its q is cell[i], which is r. Step j == ki is left out by running
// the row in two spans, around it.
void compose_rotation()
{
    int n = cipher_state.block_size;
    std::uint16_t* at = rotation.forward_source;
    int cell[max_block_size];
    for (int c = 0; c < n; c++) {
        at[c] = static_cast<std::uint16_t>(c);
        cell[c] = rotation_cell(cipher_state.key_bytes[c], n);
    }
    for (int i = 0; i < n; i++) {
        int ki = cipher_state.key_bytes[i];
        int p = i, r = cell[i];
        if (i == ki || p == r)
            continue; // no step of this row passes its tests, or all of them do nothing
        std::uint16_t at_p = at[p], at_r = at[r];
        auto steps = [&](int from, int to) {
            for (int j = from; j < to; j++) {
                int q = cell[j];
                if (q == p || q == r)
                    continue;
                std::uint16_t from_p = at_p;
                at_p = at[q];
                at[q] = at_r;
                at_r = from_p;
            }
        };
        bool skipped = ki >= 0 && ki < n;
        steps(0, skipped ? ki : n);
        if (skipped)
            steps(ki + 1, n);
        at[p] = at_p;
        at[r] = at_r;
    }
    for (int c = 0; c < n; c++)
        rotation.inverse_source[at[c]] = static_cast<std::uint16_t>(c);
}

// Byte i takes the coefficients of row i against the bytes after it.
std::uint8_t row_sum(const std::uint8_t* bytes, int i, int n)
{
    const std::uint8_t* c = coefficient_row(i);
    std::uint8_t x = 0;
    for (int j = i + 1; j < n; j++)
        x ^= bytes[j] & c[j];
    return x;
}

// In place: row i reads only the bytes after it, which are not yet changed.
void mix_forward_in_place(std::uint8_t* bytes, int n)
{
    for (int i = 0; i < n - 1; i++)
        bytes[i] ^= row_sum(bytes, i, n);
}

// In place, backwards: the bytes after i are restored before row i needs them.
void mix_inverse_in_place(std::uint8_t* bytes, int n)
{
    for (int i = n - 2; i >= 0; i--)
        bytes[i] ^= row_sum(bytes, i, n);
}

} // namespace

void permute_bytes(std::uint8_t* bytes, const std::uint16_t* source, int n)
{
    std::uint8_t moved[max_block_size];
    for (int c = 0; c < n; c++)
        moved[c] = bytes[source[c]];
    std::memcpy(bytes, moved, static_cast<std::size_t>(n));
}

void prepare_rotation()
{
    if (rotation.generation == key_generation)
        return;
    compose_rotation();
    rotation.generation = key_generation;
}

void direct_encrypt(std::uint8_t* block)
{
    int n = cipher_state.block_size;
    mix_forward_in_place(block, n);
    permute_bytes(block, rotation.forward_source, n);
    mix_forward_in_place(block, n);
}

void direct_decrypt(std::uint8_t* block)
{
    int n = cipher_state.block_size;
    mix_inverse_in_place(block, n);
    permute_bytes(block, rotation.inverse_source, n);
    mix_inverse_in_place(block, n);
}
