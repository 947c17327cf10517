// The byte-mask form in plain C++ on 64-bit words, for any machine: output
// byte i of a block is the XOR over j of input byte j AND
// matrices.bytes[i][j]. A word holds 8 / n whole blocks for n up to 8, or
// bytes 8l to 8l + 7 of one block in part l above. For whole blocks in a
// word, a shift by d bytes brings byte p + d under byte p, and one mask per
// shift takes from it what each output byte needs: 2n - 1 shifts. A block
// of several parts is turned round by r bytes, for every r, each part of the
// turn two shifts of neighbouring parts (one instruction where the
// processor has a double shift), and one mask per turn and output part
// takes its bytes. Bytes are read and written by shifts, so big-endian
// machines give the same bytes.
#include "bit_matrix.h"
#include "byte_words.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr int largest_parts = largest_word_mask_block / 8;
constexpr int shifts = 15; // d from -7 to 7

// Windows transformed side by side, for the processor to overlap.
constexpr int windows_per_step = 2;

// Byte p of the result is byte p + d of x, zero where that is outside.
inline std::uint64_t shift_bytes(std::uint64_t x, int d) { return d >= 0 ? x >> (8 * d) : x << (-8 * d); }

// shifted[d + 7]: the bytes that the word shifted by d gives, for one
// part; turns[k][r]: for output part k, the bytes that the window turned by
// r bytes gives, for more; keep[k]: bytes past the window, kept as they are.
struct word_program {
    int n, parts, window;
    std::uint64_t shifted[shifts];
    std::uint64_t turns[largest_parts][8 * largest_parts];
    std::uint64_t keep[largest_parts];
};

// Whole blocks in one word: the byte taken must be of the same block.
void make_shifts(word_program& program)
{
    int n = program.n;
    for (int d = -7; d <= 7; d++) {
        std::uint64_t mask = 0;
        for (int p = 0; p < program.window; p++)
            if (int column = p % n + d; p + d >= 0 && p + d < 8 && column >= 0 && column < n)
                mask |= std::uint64_t{matrices.bytes[p % n][column]} << (8 * p);
        program.shifted[d + 7] = mask;
    }
}

// Byte i of a window of two parts or more, turned by r bytes, is byte
// (i + r) mod 8 * parts: output byte i takes from it the matrices' byte for
// that column, or none past the block.
void make_turns(word_program& program)
{
    int width = 8 * program.parts;
    for (int k = 0; k < program.parts; k++)
        for (int r = 0; r < width; r++) {
            std::uint64_t mask = 0;
            for (int p = 0; p < 8; p++) {
                int at = 8 * k + p, column = (at + r) % width;
                if (at < program.n && column < program.n)
                    mask |= std::uint64_t{matrices.bytes[at][column]} << (8 * p);
            }
            program.turns[k][r] = mask;
        }
}

void make_program(word_program& program, int n)
{
    int parts = (n + 7) / 8;
    int used = parts == 1 ? 8 / n * n : n;
    program.n = n;
    program.parts = parts;
    program.window = used;
    for (int k = 0; k < parts; k++) {
        program.keep[k] = 0;
        for (int p = 0; p < 8; p++)
            if (8 * k + p >= used)
                program.keep[k] |= std::uint64_t{0xff} << (8 * p);
    }
    parts == 1 ? make_shifts(program) : make_turns(program);
}

std::size_t stride(const word_program& program) { return static_cast<std::size_t>(windows_per_step * program.window); }
std::size_t reach(const word_program& program)
{
    return stride(program) - static_cast<std::size_t>(program.window) + 8 * static_cast<std::size_t>(program.parts);
}

// Part k of the window turned by r = 8q + s bytes: the top of part k + q
// and the bottom of the part after it, each taken round the window.
template <int parts, int r>
inline std::uint64_t turned_part(const std::uint64_t* x, int k)
{
    constexpr int q = r / 8, s = r % 8;
    if constexpr (s == 0)
        return x[(k + q) % parts];
    else
        return x[(k + q) % parts] >> (8 * s) | x[(k + q + 1) % parts] << (64 - 8 * s);
}

template <int parts, int r>
inline void add_turns(const word_program& program, const std::uint64_t (*x)[std::size_t{parts}],
                      std::uint64_t (*out)[std::size_t{parts}])
{
    if constexpr (r < 8 * parts) {
        for (int w = 0; w < windows_per_step; w++)
            for (int k = 0; k < parts; k++)
                out[w][k] ^= turned_part<parts, r>(x[w], k) & program.turns[k][r];
        add_turns<parts, r + 1>(program, x, out);
    }
}

// `windows_per_step` windows from `at`, in place; a window's bytes past its
// own are the next window's, kept as they were until that window's store.
template <int parts>
void transform_windows(const word_program& program, std::uint8_t* at)
{
    auto window = static_cast<std::size_t>(program.window);
    constexpr auto size = std::size_t{parts};
    std::uint64_t x[windows_per_step][size], out[windows_per_step][size];
    for (int w = 0; w < windows_per_step; w++)
        for (int l = 0; l < parts; l++) {
            x[w][l] = load_bytes(at + static_cast<std::size_t>(w) * window + 8 * static_cast<std::size_t>(l), 8);
            out[w][l] = x[w][l] & program.keep[l];
        }
    if constexpr (parts == 1) {
        for (int d = 1 - program.n; d < program.n; d++)
            for (int w = 0; w < windows_per_step; w++)
                out[w][0] ^= shift_bytes(x[w][0], d) & program.shifted[d + 7];
    } else {
        add_turns<parts, 0>(program, x, out);
    }
    for (int w = 0; w < windows_per_step; w++)
        for (int k = 0; k < parts; k++)
            store_bytes(at + static_cast<std::size_t>(w) * window + 8 * static_cast<std::size_t>(k), out[w][k], 8);
}

// Whole strides in place while they reach no byte past the blocks; the rest
// in a copy filled up with zero bytes, which give zero bytes.
template <int parts>
void transform_all(const word_program& program, std::uint8_t* blocks, std::size_t bytes)
{
    std::size_t done = 0;
    for (; done + reach(program) <= bytes; done += stride(program))
        transform_windows<parts>(program, blocks + done);
    std::size_t left = bytes - done;
    if (left == 0)
        return;
    std::uint8_t spare[2 * windows_per_step * largest_word_mask_block + largest_word_mask_block];
    std::memcpy(spare, blocks + done, left);
    std::memset(spare + left, 0, sizeof spare - left);
    for (std::size_t at = 0; at < left; at += stride(program))
        transform_windows<parts>(program, spare + at);
    std::memcpy(blocks + done, spare, left);
}

template <int parts>
void transform_parts(const word_program& program, std::uint8_t* blocks, std::size_t bytes, int wanted)
{
    if constexpr (parts < largest_parts)
        if (wanted != parts)
            return transform_parts<parts + 1>(program, blocks, bytes, wanted);
    transform_all<parts>(program, blocks, bytes);
}

} // namespace

void byte_masks_portable(bool, std::uint8_t* blocks, std::size_t count, int)
{
    int n = cipher_state.block_size;
    word_program program;
    make_program(program, n);
    transform_parts<1>(program, blocks, count * static_cast<std::size_t>(n), program.parts);
}
