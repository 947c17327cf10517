#include "block_cipher_internal.h"
#include "copied_bits.h"
#include "form_dispatch.h"
#include "platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void load(const bytes& key_file) { schedule_key(key_file.data(), static_cast<std::int64_t>(key_file.size())); }

bytes encrypt_plain(const bytes& block)
{
    std::memcpy(cipher_state.io_block, block.data(), block.size());
    encrypt_block();
    return bytes(cipher_state.io_block, cipher_state.io_block + block.size());
}

bytes decrypt_plain(const bytes& block)
{
    std::memcpy(cipher_state.io_block, block.data(), block.size());
    decrypt_block();
    return bytes(cipher_state.io_block, cipher_state.io_block + block.size());
}

bytes from_hex(const char* hex)
{
    bytes out;
    for (; hex[0] && hex[1]; hex += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex, 2), nullptr, 16)));
    return out;
}

// Block sizes worth sweeping at every test: all small ones, and the sizes
// around each power of two up to the largest.
std::vector<int> sweep_sizes()
{
    std::vector<int> sizes;
    for (int n = 1; n <= 40; n++)
        sizes.push_back(n);
    for (int n : {63, 64, 65, 127, 128, 129, 255, 256, 257, 511, 512, 513, 1000, 1022, 1023, 1024})
        sizes.push_back(n);
    return sizes;
}

TEST(KeySchedule, BlockSizeComesFromTheKeyFileSize)
{
    struct {
        std::int64_t key_size;
        int block_size;
    } cases[] = {
        {1, 1},       {2, 2},       {1023, 1023},
        {1024, 1024}, {1025, 1024}, {1026, 1},
        {2049, 1024}, {2050, 1024}, {5'000'000'000, static_cast<int>(5'000'000'000 % 1025)},
    };
    for (auto c : cases)
        EXPECT_EQ(block_size_for_key_size(c.key_size), c.block_size) << "key file of " << c.key_size << " bytes";
}

TEST(KeySchedule, OnlyTheFirstBlockSizeBytesOfALongKeyCount)
{
    bytes key = random_bytes(2050, 1);
    load(key);
    ASSERT_EQ(cipher_state.block_size, 1024);
    EXPECT_EQ(0, std::memcmp(cipher_state.key_bytes, key.data(), 1024));
}

TEST(KeySchedule, SharedSlotIsKeptByTheSmallerRow)
{
    bytes key{0, 0, 0, 0, 0, 3, 5, 0};
    load(key);
    EXPECT_EQ(coefficient_slot(5, 7), 37u);
    EXPECT_EQ(coefficient_slot(6, 7), 37u);
    // (5 + 1) * 3 rem 7 = 4 is written after (6 + 1) * 5 rem 7 = 0.
    EXPECT_EQ(get_coefficient(5, 7), 4);
    EXPECT_EQ(get_coefficient(6, 7), 4);
}

TEST(KeySchedule, CoefficientsAreSignedRemaindersInTwosComplement)
{
    bytes key{0xfd, 0x7f, 0x80, 0, 0, 0, 0, 0}; // -3, 127, -128
    load(key);
    EXPECT_EQ(get_coefficient(0, 7), 0xfd);                          // -3 rem 7 = -3
    EXPECT_EQ(get_coefficient(1, 6), (2 * 127) % 6);                 // 254 rem 6 = 2
    EXPECT_EQ(get_coefficient(2, 7), static_cast<std::uint8_t>(-6)); // -384 rem 7 = -6
    EXPECT_EQ(get_coefficient(0, 1), 0);                             // anything rem 1
    load(bytes{0x85, 0x11});
    EXPECT_EQ(get_coefficient(0, 1), 0);
}

TEST(KeySchedule, LargestBlockSizesFitTheTable)
{
    for (int n : {1023, 1024}) {
        load(random_bytes(static_cast<std::size_t>(n), static_cast<std::uint32_t>(n)));
        EXPECT_LT(coefficient_slot(n - 3, n - 1), coefficient_table_capacity);
        EXPECT_LT(coefficient_slot(n - 2, n - 1), coefficient_table_capacity);
    }
    EXPECT_EQ(coefficient_slot(1021, 1023) + 1, coefficient_table_capacity);
}

TEST(BlockTransform, EqualsTheReferenceAndInvertsAtEveryBlockSize)
{
    for (int n : sweep_sizes()) {
        for (std::uint32_t seed = 0; seed < (n <= 64 ? 6u : 2u); seed++) {
            bytes key = random_bytes(static_cast<std::size_t>(n), seed * 7919 + static_cast<std::uint32_t>(n));
            bytes block = random_bytes(static_cast<std::size_t>(n), seed + 100);
            load(key);
            reference_key ref = reference_schedule(key);
            bytes enciphered = encrypt_plain(block);
            ASSERT_EQ(enciphered, reference_encrypt(ref, block)) << "n=" << n << " seed=" << seed;
            ASSERT_EQ(decrypt_plain(enciphered), block) << "n=" << n << " seed=" << seed;
            ASSERT_EQ(decrypt_plain(block), reference_decrypt(ref, block)) << "n=" << n << " seed=" << seed;
        }
    }
}

TEST(BlockTransform, SizesOneAndTwoPassBlocksUnchanged)
{
    for (std::uint32_t seed = 0; seed < 20; seed++) {
        for (std::size_t n : {1u, 2u}) {
            load(random_bytes(n, seed));
            bytes block = random_bytes(n, seed + 1000);
            EXPECT_EQ(encrypt_plain(block), block);
            EXPECT_EQ(decrypt_plain(block), block);
        }
    }
}

TEST(BlockTransform, AllZeroBlockStaysZero)
{
    load(random_bytes(100, 3));
    EXPECT_EQ(encrypt_plain(bytes(100, 0)), bytes(100, 0));
}

// k(0) = 4 at block size 3: its remainder is 1, yet the raw test compares
// 4 with j, so the step (0, 1) moves the cells 0, 2 and 1. It is the only
// step this key takes.
TEST(RotationLayer, RawKeyValueOfBlockSizeOrMoreDoesNotSuppressAStep)
{
    load(bytes{4, 2, 0});
    std::uint8_t start[3] = {10, 20, 30};
    std::memcpy(cipher_state.buffer_b, start, 3);
    rotate_forward();
    EXPECT_EQ(bytes(cipher_state.buffer_b, cipher_state.buffer_b + 3), (bytes{30, 10, 20}));
    rotate_inverse();
    EXPECT_EQ(bytes(cipher_state.buffer_b, cipher_state.buffer_b + 3), (bytes{10, 20, 30}));
}

TEST(RotationLayer, NegativeKeyValuesNameCellsFromTheEnd)
{
    load(bytes(5, 0));
    std::uint8_t start[5] = {0, 1, 2, 3, 4};
    std::memcpy(cipher_state.buffer_b, start, 5);
    rotate3(0, -1, -2); // cells 0, 4 and 3: 0 goes to 3, 3 to 4, 4 to 0
    EXPECT_EQ(bytes(cipher_state.buffer_b, cipher_state.buffer_b + 5), (bytes{4, 1, 2, 0, 3}));
}

TEST(BlockBatches, EqualThePlainTransformInBothDirections)
{
    for (int n : sweep_sizes()) {
        bytes key = random_bytes(static_cast<std::size_t>(n), static_cast<std::uint32_t>(n) * 31 + 5);
        load(key);
        std::size_t count = n <= 64 ? 67 : 3;
        bytes blocks = random_bytes(count * static_cast<std::size_t>(n), static_cast<std::uint32_t>(n));
        bytes expected_c, expected_d;
        for (std::size_t b = 0; b < count; b++) {
            auto at = blocks.begin() + static_cast<long>(b) * n;
            bytes block(at, at + n);
            bytes c = encrypt_plain(block), d = decrypt_plain(block);
            expected_c.insert(expected_c.end(), c.begin(), c.end());
            expected_d.insert(expected_d.end(), d.begin(), d.end());
        }
        bytes c = blocks, d = blocks;
        encrypt_blocks(c.data(), count);
        decrypt_blocks(d.data(), count);
        ASSERT_EQ(c, expected_c) << "n=" << n;
        ASSERT_EQ(d, expected_d) << "n=" << n;
    }
}

// Enciphered files must stay decipherable by every version: these bytes
// may never change.
TEST(FileFormat, FixedVectors)
{
    struct {
        const char* key;
        const char* plain;
        const char* enciphered;
    } vectors[] = {
        {"01807ffe33", "4142434445", "4503454206"},
        {"00112233445566778899aabbccddeeff", "54686520717569636b2062726f776e20", "546a65277a776066757f3b526f776e20"},
        {"f00d1f2e3d4c5b6a79889766a5b4c3d2e1f0ff", "000102030405060708090a0b0c0d0e0f101112",
         "1508090e0d060f011e0d110c0b08151d1e0912"},
    };
    for (auto v : vectors) {
        load(from_hex(v.key));
        EXPECT_EQ(encrypt_plain(from_hex(v.plain)), from_hex(v.enciphered)) << v.key;
        EXPECT_EQ(decrypt_plain(from_hex(v.enciphered)), from_hex(v.plain)) << v.key;
    }
    load(random_bytes(1024, 2026));
    bytes block(1024);
    for (std::size_t t = 0; t < block.size(); t++)
        block[t] = static_cast<std::uint8_t>(t * 31 + 7);
    EXPECT_EQ(digest(encrypt_plain(block)), 8003814081636955443ull);
}

} // namespace

namespace {

// Once found, a weak key's blocks are transformed by moving their bytes
// alone: the reference's bytes, both ways, on a few blocks.
void expect_moves_give_the_reference(const bytes& key)
{
    reference_key schedule = reference_schedule(key);
    std::size_t n = static_cast<std::size_t>(cipher_state.block_size);
    for (std::uint32_t seed = 0; seed < 3; seed++) {
        bytes block = random_bytes(n, seed);
        bytes moved = block;
        encrypt_blocks(moved.data(), 1);
        ASSERT_EQ(moved, reference_encrypt(schedule, block)) << "n=" << n;
        decrypt_blocks(moved.data(), 1);
        ASSERT_EQ(moved, block) << "n=" << n;
    }
}

// The weak-key test against the reference's own, on every kind of small key:
// about 2 in 3 random keys only move bytes at block size 3, few at 6. The
// zero keys are weak at every size, a random key of 64 or 1024 is not.
TEST(WeakKeys, OnlyKeysThatMoveWholeBytesAreFound)
{
    int weak = 0, strong = 0;
    for (std::size_t size = 1; size <= 6; size++)
        for (std::uint32_t seed = 0; seed < 300; seed++) {
            bytes key = random_bytes(size, seed * 7 + static_cast<std::uint32_t>(size));
            load(key);
            bool found = key_only_moves_bytes();
            ASSERT_EQ(found, reference_only_moves_bytes(key)) << "size " << size << " seed " << seed;
            ASSERT_EQ(form_serves_key(form_named("byte_moves")), found) << "size " << size << " seed " << seed;
            (found ? weak : strong)++;
            if (found)
                expect_moves_give_the_reference(key);
        }
    EXPECT_GT(weak, 300);
    EXPECT_GT(strong, 300);
    for (std::size_t size : {64u, 1024u}) {
        load(bytes(size, 0));
        EXPECT_TRUE(key_only_moves_bytes()) << size << " zero bytes";
        expect_moves_give_the_reference(bytes(size, 0));
        load(random_bytes(size, 5));
        EXPECT_FALSE(key_only_moves_bytes()) << size << " random bytes";
    }
}

// Random keys, keys of text and keys that are mostly zero, whose count of
// copied bits is high.
bytes copying_key(std::size_t size, std::uint32_t seed)
{
    bytes key = random_bytes(size, seed * 31 + static_cast<std::uint32_t>(size));
    if (seed % 4 == 1)
        for (auto& b : key)
            b = static_cast<std::uint8_t>(' ' + b % 95);
    if (seed % 4 == 2)
        std::fill(key.begin() + 1, key.end(), 0);
    return key;
}

// The count of copied bits, read from either packing of the matrices, and
// the screen's without them, against the layers run on unit blocks.
TEST(WeakKeys, CopiedBitsAreCountedExactly)
{
    for (std::size_t size = 3; size <= 70; size += size < 20 ? 1 : 7)
        for (std::uint32_t seed = 0; seed < 4; seed++) {
            bytes key = copying_key(size, seed);
            int expected = reference_copied_bits(key);
            load(key);
            EXPECT_EQ(rows_copying_one_bit_at_most(), expected) << "size " << size << " seed " << seed;
            EXPECT_EQ(rows_copying_one_bit(matrix_packing::rows), expected) << "size " << size << " seed " << seed;
            load(key);
            EXPECT_EQ(rows_copying_one_bit(matrix_packing::tiles), expected) << "size " << size << " seed " << seed;
        }
}

// At the sizes where the reference takes too long, the screen against the
// matrices: keys of text padded with zeros copy most bits there.
TEST(WeakKeys, ScreenFindsEveryCopyAtLargeSizes)
{
    for (std::size_t size : {129u, 777u, 1024u})
        for (std::uint32_t seed = 0; seed < 4; seed++) {
            bytes key = copying_key(size, seed);
            if (seed == 3)
                std::fill(key.begin() + 7, key.end(), 0);
            load(key);
            EXPECT_EQ(rows_copying_one_bit_at_most(), rows_copying_one_bit(matrix_packing::rows))
                << "size " << size << " seed " << seed;
        }
}

// A text padded with zero bytes up to the block size.
bytes padded(const std::string& text, std::size_t size)
{
    bytes key(size, 0);
    std::copy(text.begin(), text.end(), key.begin());
    return key;
}

// The judge on a key of every kind, with its reasons in the order a run
// tells them. The shares are the reference's counts of copied bits, and the
// keys of 15 and 16 bytes copy more than half of them: too many below 16,
// not from 16 on. A key whose matrices are made is counted from them.
TEST(KeyJudge, EveryKindOfKeyGetsItsVerdictReasonsAndShare)
{
    using enum key_reason;
    using enum key_verdict;
    bytes one_byte_set(1024, 0);
    one_byte_set[500] = 0x5a;
    struct {
        const char* name;
        bytes key;
        std::uint64_t planned; // blocks announced before the judge is asked
        key_verdict verdict;
        std::vector<key_reason> reasons;
        int share;
    } cases[] = {
        {"1 byte", {0x93}, 0, refuse, {keeps_every_byte}, 100},
        {"3 bytes that only rotate", {0xa8, 0x0f, 0xed}, 0, refuse, {keeps_every_byte}, 100},
        {"64 zero bytes", bytes(64, 0), 0, refuse, {top_planes_only_moved, keeps_every_byte}, 100},
        {"hunter2 padded to 64", padded("hunter2", 64), 0, refuse, {top_planes_only_moved, copies_most_bits}, 85},
        {"hunter2 padded to 1024", padded("hunter2", 1024), 0, refuse, {copies_most_bits}, 98},
        {"hunter2 padded to 1024, matrices made", padded("hunter2", 1024), 600, refuse, {copies_most_bits}, 98},
        {"a zero key of 1024 with one byte set", one_byte_set, 0, refuse, {copies_most_bits}, 99},
        {"random 15 bytes copying more than half", random_bytes(15, 291), 0, refuse, {copies_most_bits}, 51},
        {"random 16 bytes copying more than half", random_bytes(16, 647), 0, fine, {}, 52},
        {"text of 16 bytes", padded("correcthorsebatt", 16), 0, warn, {top_planes_only_moved}, 50},
        {"random 16 bytes", random_bytes(16, 42), 0, fine, {}, 18},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.key);
        if (c.planned > 0)
            prepare_forms_for_run(true, c.planned);
        key_judgement judgement = judge_key();
        EXPECT_EQ(judgement.verdict, c.verdict);
        EXPECT_EQ(std::vector<key_reason>(judgement.reasons, judgement.reasons + judgement.reason_count), c.reasons);
        EXPECT_EQ(judgement.copied_percent, c.share);
    }
}

// Asking for pages changes no byte, on the pages at either end that the
// span shares with its neighbours either (a buffer of the cipher asks for
// its pages while the one beside it may hold a key's tables), and a span
// that lies inside one page gets that page.
TEST(Pages, AskingForThemKeepsEveryByteAndCoversTheSpan)
{
    // Pages of 64 KiB at most, as on arm64.
    alignas(65536) static std::uint8_t held[4 * 65536], untouched[65536], probe[65536];
    auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (std::size_t i = 0; i < sizeof held; i++)
        held[i] = static_cast<std::uint8_t>(i * 7 + 1);
    populate_pages(held + 100, page + 900);
    for (std::size_t i = 0; i < sizeof held; i++)
        ASSERT_EQ(held[i], static_cast<std::uint8_t>(i * 7 + 1)) << "byte " << i;

    // Whether asking gives a page at all: older kernels refuse the advice,
    // and qemu's user mode takes it and does nothing.
    unsigned char resident = 0;
#if defined(MADV_POPULATE_WRITE)
    if (madvise(probe, page, MADV_POPULATE_WRITE) == 0) {
        ASSERT_EQ(mincore(probe, page, &resident), 0);
    }
#endif
    if ((resident & 1) == 0)
        GTEST_SKIP() << "pages here are had only on their first touch";
    std::size_t present = 0;
    populate_pages(untouched + 5, 3, present);
    EXPECT_EQ(present, page - 5);
    resident = 0;
    ASSERT_EQ(mincore(untouched, page, &resident), 0);
    EXPECT_EQ(resident & 1, 1);
}

} // namespace
