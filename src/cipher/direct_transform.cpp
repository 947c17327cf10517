// The layers as defined, minus the repeated work: the rotation depends on the
// key alone, so its n * n steps are composed once into a permutation, and
// each mixing row reads its coefficients as one contiguous run of slots.
#include "direct_transform.h"

#include <algorithm>
#include <cstring>

prepared_rotation rotation;

namespace {

// The j whose cell is c, in ascending order: first[c], then next[j] of each
// j, up to n, which ends the list.
struct cell_names {
    std::uint16_t first[max_block_size + 1], next[max_block_size];
};

// The j of row i to leave out, ascending, ending with n: those whose cell
// is p or r, and ki where it is a j.
int steps_left_out(const cell_names& names, int p, int r, int ki, int n, std::uint16_t* out)
{
    int count = 0;
    int a = names.first[p], b = names.first[r];
    int k = ki >= 0 && ki < n ? ki : n;
    while (a < n || b < n || k < n) {
        int j = std::min({a, b, k});
        out[count++] = static_cast<std::uint16_t>(j);
        if (a == j)
            a = names.next[a];
        if (b == j)
            b = names.next[b];
        if (k == j)
            k = n;
    }
    out[count++] = static_cast<std::uint16_t>(n);
    return count;
}

// Steps from to to - 1 of a row whose cells p and r are carried in at_p
// and at_r, none of them at p or r. A step moves q's byte to p, r's to q
// and p's to r; three in a row leave the first byte read at the third q
// and carry the other two, which spares the copies between registers.
inline void steps_between(std::uint16_t* at, const std::uint16_t* cell, int from, int to, std::uint16_t& at_p,
                          std::uint16_t& at_r)
{
    int j = from;
    for (; j + 3 <= to; j += 3) {
        std::uint16_t first = at[cell[j]];
        at[cell[j]] = at_r;
        std::uint16_t second = at[cell[j + 1]];
        at[cell[j + 1]] = at_p;
        std::uint16_t third = at[cell[j + 2]];
        at[cell[j + 2]] = first;
        at_p = third;
        at_r = second;
    }
    for (; j < to; j++) {
        std::uint16_t moved = at[cell[j]];
        at[cell[j]] = at_r;
        at_r = at_p;
        at_p = moved;
    }
}

// Tracks, for every cell, which starting cell's byte sits there now; each
// step is the same three-cell move rotate3 makes on the bytes. Within row i
// the cells p and r are the same for every step, so they are carried in
// registers, and a step is one load and one store, at q. The steps that
// move nothing (q is p or r, which covers j == i, whose q is r) or are not
// taken (j == ki) are found beforehand from where each cell is named, so the
// row runs as spans between them that test nothing.
void compose_rotation()
{
    int n = cipher_state.block_size;
    std::uint16_t* at = rotation.forward_source;
    std::uint16_t cell[max_block_size];
    cell_names names;
    for (int c = 0; c <= n; c++)
        names.first[c] = static_cast<std::uint16_t>(n);
    for (int c = n - 1; c >= 0; c--) {
        at[c] = static_cast<std::uint16_t>(c);
        cell[c] = static_cast<std::uint16_t>(rotation_cell(cipher_state.key_bytes[c], n));
        names.next[c] = names.first[cell[c]];
        names.first[cell[c]] = static_cast<std::uint16_t>(c);
    }
    // At most every j, and n.
    std::uint16_t left_out[max_block_size + 1];
    for (int i = 0; i < n; i++) {
        int ki = cipher_state.key_bytes[i];
        int p = i, r = cell[i];
        if (i == ki || p == r)
            continue; // no step of this row passes its tests, or all of them do nothing
        std::uint16_t at_p = at[p], at_r = at[r];
        int spans = steps_left_out(names, p, r, ki, n, left_out);
        for (int s = 0, from = 0; s < spans; from = left_out[s++] + 1)
            steps_between(at, cell, from, left_out[s], at_p, at_r);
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
