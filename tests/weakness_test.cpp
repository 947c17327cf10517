// What the cipher does not protect against, shown on the cipher itself: the
// security words of the README and the manual rest on these.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

// Bit i of the result is bit `plane` of byte i of the block (n <= 64).
std::uint64_t plane_of(const bytes& block, int plane)
{
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < block.size(); i++)
        bits |= static_cast<std::uint64_t>(block[i] >> plane & 1) << i;
    return bits;
}

// Per bit plane the cipher is one linear map over GF(2). Known pairs of
// plaintext and ciphertext planes, brought to reduced row echelon form,
// give its inverse on every unit vector, and so on every ciphertext.
struct recovered_inverse {
    int n;
    std::uint64_t unit_image[8][64] = {}; // plaintext plane of the ciphertext plane with only bit i set
    bool complete = true;

    recovered_inverse(const std::vector<bytes>& plain, const std::vector<bytes>& enciphered, int block_size)
        : n(block_size)
    {
        for (int plane = 0; plane < 8; plane++) {
            std::vector<std::pair<std::uint64_t, std::uint64_t>> rows; // (ciphertext, plaintext)
            for (std::size_t k = 0; k < plain.size(); k++)
                rows.push_back({plane_of(enciphered[k], plane), plane_of(plain[k], plane)});
            std::size_t rank = 0;
            for (int column = 0; column < n; column++) {
                std::uint64_t bit = 1ull << column;
                auto pivot = std::find_if(rows.begin() + static_cast<long>(rank), rows.end(),
                                          [bit](auto& row) { return row.first & bit; });
                if (pivot == rows.end()) {
                    complete = false;
                    continue;
                }
                std::swap(*pivot, rows[rank]);
                for (std::size_t r = 0; r < rows.size(); r++)
                    if (r != rank && rows[r].first & bit)
                        rows[r].first ^= rows[rank].first, rows[r].second ^= rows[rank].second;
                rank++;
            }
            // Reduced, each pivot row holds one unit vector and its image.
            for (std::size_t r = 0; r < rank; r++)
                unit_image[plane][__builtin_ctzll(rows[r].first)] = rows[r].second;
        }
    }
    bytes decipher(const bytes& block) const
    {
        bytes out(static_cast<std::size_t>(n), 0);
        for (int plane = 0; plane < 8; plane++) {
            std::uint64_t bits = 0, cipher_bits = plane_of(block, plane);
            for (int i = 0; i < n; i++)
                if (cipher_bits >> i & 1)
                    bits ^= unit_image[plane][i];
            for (int i = 0; i < n; i++)
                out[static_cast<std::size_t>(i)] |= static_cast<std::uint8_t>((bits >> i & 1) << plane);
        }
        return out;
    }
};

std::vector<bytes> random_blocks(std::size_t count, int n, std::uint32_t seed)
{
    std::vector<bytes> blocks;
    for (std::size_t k = 0; k < count; k++)
        blocks.push_back(random_bytes(static_cast<std::size_t>(n), seed + static_cast<std::uint32_t>(k)));
    return blocks;
}

// n + 16 known blocks, n^2 + 16n bytes (4.6 KiB at block size 64), are
// enough to decipher anything else that the same key enciphered, without
// the key.
TEST(Weakness, AboutNKnownBlocksDecipherEverythingElse)
{
    for (int n : {16, 64}) {
        reference_key key = reference_schedule(mixing_key(static_cast<std::size_t>(n), 71));
        std::vector<bytes> known = random_blocks(static_cast<std::size_t>(n) + 16, n, 1000), known_out;
        for (auto& block : known)
            known_out.push_back(reference_encrypt(key, block));
        recovered_inverse inverse(known, known_out, n);
        ASSERT_TRUE(inverse.complete) << n;
        for (auto& secret : random_blocks(50, n, 5000))
            EXPECT_EQ(inverse.decipher(reference_encrypt(key, secret)), secret) << "block size " << n;
    }
}

// Each bit position of the bytes is enciphered apart from the others: text,
// whose bytes are below 0x80, enciphers to bytes below 0x80, and one flipped
// bit changes only its own bit plane.
TEST(Weakness, BitPlanesAreEncipheredApart)
{
    for (std::uint32_t seed = 0; seed < 20; seed++) {
        reference_key key = reference_schedule(random_bytes(64, seed));
        bytes text = random_bytes(64, seed + 100);
        for (auto& b : text)
            b &= 0x7f;
        bytes out = reference_encrypt(key, text);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b < 0x80; })) << seed;
        bytes flipped = text;
        flipped[static_cast<std::size_t>(seed)] ^= 0x08;
        bytes out_flipped = reference_encrypt(key, flipped);
        for (std::size_t i = 0; i < out.size(); i++)
            EXPECT_EQ((out[i] ^ out_flipped[i]) & ~0x08, 0) << seed;
    }
}

// A coefficient is a remainder below the block size, so with key bytes
// below 0x80 bit plane b is never mixed when n <= 2^b + 1: it is only moved
// by the rotation. At block size 16 the four high planes of every byte are
// those of another byte of the block.
TEST(Weakness, HighBitPlanesOfSmallBlocksAreOnlyRearranged)
{
    for (std::uint32_t seed = 0; seed < 20; seed++) {
        bytes key_file = random_bytes(16, seed);
        for (auto& b : key_file)
            b &= 0x7f;
        reference_key key = reference_schedule(key_file);
        bytes high = random_bytes(16, seed + 200);
        for (auto& b : high)
            b &= 0xf0;
        bytes out = reference_encrypt(key, high);
        std::sort(high.begin(), high.end());
        std::sort(out.begin(), out.end());
        EXPECT_EQ(out, high) << seed;
    }
}

} // namespace
