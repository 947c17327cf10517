// A second, deliberately plain writing of the cipher, kept apart from the
// program's code: the tests hold every form of the transform to it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

using bytes = std::vector<std::uint8_t>;

// Positions are counted in int here, as in the cipher's own definition,
// where loops run down to 0 and key values are signed.
template <typename value>
inline value& cell(std::vector<value>& v, std::int64_t i)
{
    return v[static_cast<std::size_t>(i)];
}
template <typename value>
inline const value& cell(const std::vector<value>& v, std::int64_t i)
{
    return v[static_cast<std::size_t>(i)];
}

struct reference_key {
    int n;
    std::vector<int> k;              // key bytes as signed values
    std::vector<std::uint8_t> table; // by slot, as the key schedule fills it
};

inline int reference_block_size(std::int64_t key_file_size)
{
    int n = static_cast<int>(key_file_size % 1025);
    return n == 0 ? 1024 : n;
}

inline std::int64_t reference_slot(int n, int i, int j) { return j + i * (n - i / 2); }

inline reference_key reference_schedule(const bytes& key_file)
{
    reference_key key;
    key.n = reference_block_size(static_cast<std::int64_t>(key_file.size()));
    for (int i = 0; i < key.n; i++)
        key.k.push_back(static_cast<std::int8_t>(cell(key_file, i)));
    key.table.assign(525818, 0);
    for (int i = key.n - 2; i >= 0; i--)
        for (int j = key.n - 1; j > i; j--)
            cell(key.table, reference_slot(key.n, i, j)) = static_cast<std::uint8_t>(((i + 1) * cell(key.k, i)) % j);
    return key;
}

inline std::uint8_t reference_coefficient(const reference_key& key, int i, int j)
{
    return cell(key.table, reference_slot(key.n, i, j));
}

inline bytes reference_mix(const reference_key& key, const bytes& a)
{
    bytes b(a);
    for (int i = 0; i < key.n - 1; i++)
        for (int j = i + 1; j < key.n; j++)
            cell(b, i) ^= static_cast<std::uint8_t>(cell(a, j) & reference_coefficient(key, i, j));
    return b;
}

inline bytes reference_unmix(const reference_key& key, const bytes& b)
{
    bytes a(b);
    for (int i = key.n - 2; i >= 0; i--)
        for (int j = i + 1; j < key.n; j++)
            cell(a, i) ^= static_cast<std::uint8_t>(cell(a, j) & reference_coefficient(key, i, j));
    return a;
}

inline void reference_rotate3(const reference_key& key, bytes& b, int x, int y, int z)
{
    int n = key.n;
    int p = ((x % n) + n) % n, q = ((y % n) + n) % n, r = ((z % n) + n) % n;
    if (p == q || q == r || p == r)
        return;
    bytes old(b);
    cell(b, r) = cell(old, p);
    cell(b, q) = cell(old, r);
    cell(b, p) = cell(old, q);
}

inline bool reference_step(const reference_key& key, int i, int j)
{
    return i != j && i != cell(key.k, i) && j != cell(key.k, i);
}

inline bytes reference_encrypt(const reference_key& key, const bytes& plain)
{
    bytes b = reference_mix(key, plain);
    for (int i = 0; i < key.n; i++)
        for (int j = 0; j < key.n; j++)
            if (reference_step(key, i, j))
                reference_rotate3(key, b, i, cell(key.k, j), cell(key.k, i));
    return reference_mix(key, b);
}

inline bytes reference_decrypt(const reference_key& key, const bytes& enciphered)
{
    bytes b = reference_unmix(key, enciphered);
    for (int i = key.n - 1; i >= 0; i--)
        for (int j = key.n - 1; j >= 0; j--)
            if (reference_step(key, i, j))
                reference_rotate3(key, b, i, cell(key.k, i), cell(key.k, j));
    return reference_unmix(key, b);
}

// A whole file as the program writes it: blocks in order, the last one
// filled up with zero bytes before it is transformed.
inline bytes reference_file(const bytes& key_file, const bytes& data, bool encipher)
{
    reference_key key = reference_schedule(key_file);
    auto n = static_cast<std::size_t>(key.n);
    bytes out;
    for (std::size_t at = 0; at < data.size(); at += n) {
        bytes block(n, 0);
        for (std::size_t t = 0; t < n && at + t < data.size(); t++)
            block[t] = data[at + t];
        bytes done = encipher ? reference_encrypt(key, block) : reference_decrypt(key, block);
        out.insert(out.end(), done.begin(), done.end());
    }
    return out;
}

// Whether a key leaves every byte with its own 8 bits: each block with one
// byte of 0xFF must encipher to a block with one byte of 0xFF.
inline bool reference_only_moves_bytes(const bytes& key_file)
{
    reference_key key = reference_schedule(key_file);
    for (int j = 0; j < key.n; j++) {
        bytes unit(static_cast<std::size_t>(key.n), 0);
        cell(unit, j) = 0xff;
        bytes out = reference_encrypt(key, unit);
        int full = 0;
        for (auto b : out) {
            if (b != 0 && b != 0xff)
                return false;
            full += b == 0xff;
        }
        if (full != 1)
            return false;
    }
    return true;
}

// How many of the 8n output bits copy one input bit, from the layers alone:
// enciphering the block with 0xFF at j alone gives, in bit b of byte i,
// whether input bit b of byte j reaches output bit b of byte i.
inline int reference_copied_bits(const bytes& key_file)
{
    reference_key key = reference_schedule(key_file);
    auto n = static_cast<std::size_t>(key.n);
    std::vector<int> reaching(8 * n, 0);
    for (int j = 0; j < key.n; j++) {
        bytes unit(n, 0);
        cell(unit, j) = 0xff;
        bytes out = reference_encrypt(key, unit);
        for (std::size_t i = 0; i < n; i++)
            for (int b = 0; b < 8; b++)
                reaching[8 * i + static_cast<std::size_t>(b)] += out[i] >> b & 1;
    }
    return static_cast<int>(std::count(reaching.begin(), reaching.end(), 1));
}
