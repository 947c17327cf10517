// Every faster form of the transform against the plain one, on random keys
// (bytes of 0x80 and above included), at every block size from 1 to 1024;
// where the tests were built with SIMDe, the x86 forms' emulated builds too;
// under every fill of the four Russians forms' tables.
#include "bit_matrix.h"
#include "byte_words.h"
#include "form_dispatch.h"
#include "test_support.h"
#if defined(TESSARINE_EMULATED_FORMS)
#include "emulated_forms.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

// Names the fill in the sweep's parameters as ctest lists them.
void PrintTo(table_fill fill, std::ostream* out) { *out << (fill == table_fill::kib_32 ? "32 KiB" : "48 KiB"); }

#if defined(TESSARINE_GFNI_INTRINSICS_FORM)
// The GFNI form's second native build, its products on intrinsics alone
// (tests/CMakeLists.txt).
void intrinsics_matrix_gfni(bool encipher, std::uint8_t* blocks, std::size_t count, int lane);
#endif

namespace {

void load(const bytes& key_file) { schedule_key(key_file.data(), static_cast<std::int64_t>(key_file.size())); }

bytes transformed(const transform_form& form, bool encipher, bytes blocks, std::size_t n)
{
    transform_blocks_with(form, encipher, blocks.data(), blocks.size() / n);
    return blocks;
}

const transform_form& plain = form_named("plain");
const transform_form& direct = form_named("direct");

bool is_matrix_form(const transform_form& form) { return form.packing != matrix_packing::none; }

bytes first_blocks(const bytes& blocks, std::size_t count, std::size_t n)
{
    return bytes(blocks.begin(), blocks.begin() + static_cast<long>(count * n));
}

// 600 blocks: whole batches of every matrix form (128 to 512 blocks) and a
// partial one. Each form is held to a slower one on the first blocks, as
// many as that one can do at this size: the direct form to the plain one
// (which cipher_test holds to the reference), every matrix form to the
// direct one; on all 600 blocks the matrix forms must agree with each other.
// The sizes from 1 to 1024 are swept in ranges of 64, each a test of its
// own, so that they run side by side and one range can be run alone.
constexpr int sweep_range = 64;

void sweep_range_from(int first, const std::vector<const transform_form*>& matrix_forms)
{
    for (int n = first; n < first + sweep_range; n++) {
        auto size = static_cast<std::size_t>(n);
        load(random_bytes(size, static_cast<std::uint32_t>(n) * 2654435761u));
        bytes blocks = random_bytes(600 * size, static_cast<std::uint32_t>(n) + 1);
        std::size_t by_plain = n <= 32 ? 300 : 1, by_direct = n <= 256 ? 300 : 70;
        for (bool encipher : {true, false}) {
            const char* direction = encipher ? " enciphering" : " deciphering";
            bytes by_layers = transformed(plain, encipher, first_blocks(blocks, by_plain, size), size);
            bytes composed = transformed(direct, encipher, first_blocks(blocks, by_direct, size), size);
            ASSERT_EQ(first_blocks(composed, by_plain, size), by_layers) << "direct, n=" << n << direction;
            bytes agreed;
            for (const auto* form : matrix_forms) {
                if (!form_serves(*form, n))
                    continue;
                bytes matrix = transformed(*form, encipher, blocks, size);
                ASSERT_EQ(first_blocks(matrix, by_direct, size), composed) << form->name << ", n=" << n << direction;
                if (agreed.empty())
                    agreed = matrix;
                ASSERT_EQ(matrix, agreed) << form->name << ", n=" << n << direction;
            }
        }
    }
}

// Every fill of the four Russians forms' tables that a processor may get,
// each swept on this machine, whichever it chose.
constexpr table_fill every_fill[] = {table_fill::kib_32, table_fill::kib_48};

using sweep_case = std::tuple<int, table_fill>;

std::string range_name(const testing::TestParamInfo<sweep_case>& sweep)
{
    auto [first, fill] = sweep.param;
    return "sizes_" + std::to_string(first) + "_to_" + std::to_string(first + sweep_range - 1) + "_tables_" +
           (fill == table_fill::kib_32 ? "32" : "48") + "_kib";
}

// The sweep of a range with the four Russians forms' tables fixed to one
// fill, the processor's own put back after it.
class SweepWithFill : public testing::TestWithParam<sweep_case> {
  protected:
    void SetUp() override
    {
        own = four_russians_fill();
        fix_four_russians_fill(std::get<1>(GetParam()));
    }
    void TearDown() override { fix_four_russians_fill(own); }
    int first() const { return std::get<0>(GetParam()); }

  private:
    table_fill own{};
};

auto every_range_and_fill()
{
    return testing::Combine(testing::Range(1, max_block_size + 1, sweep_range), testing::ValuesIn(every_fill));
}

// The tests' own native builds of forms of the table that this processor
// runs: each runs where its form does.
std::vector<const transform_form*> native_test_builds()
{
    std::vector<const transform_form*> found;
#if defined(TESSARINE_GFNI_INTRINSICS_FORM)
    // The table's line, block sizes and all, with the other entry point.
    static const transform_form gfni_intrinsics = [] {
        transform_form form = form_named("matrix_gfni");
        form.name = "matrix_gfni_intrinsics";
        form.transform = intrinsics_matrix_gfni;
        return form;
    }();
    if (form_available(gfni_intrinsics))
        found.push_back(&gfni_intrinsics);
#endif
    return found;
}

// The matrix forms of the table that this processor runs, and the tests'
// native builds of them.
std::vector<const transform_form*> native_matrix_forms()
{
    std::vector<const transform_form*> found;
    for (const auto& form : transform_forms())
        if (is_matrix_form(form) && form_available(form))
            found.push_back(&form);
    for (const auto* form : native_test_builds())
        found.push_back(form);
    return found;
}

class EqualThePlainForm : public SweepWithFill {};

TEST_P(EqualThePlainForm, AtBlockSizes) { sweep_range_from(first(), native_matrix_forms()); }

INSTANTIATE_TEST_SUITE_P(FastForms, EqualThePlainForm, every_range_and_fill(), range_name);

#if defined(TESSARINE_EMULATED_FORMS)
// Ranges that meet every path of the x86 forms: block size 16, tables of
// nibbles and of bytes in both widths of word, the GFNI form's passes for few
// groups and for many, and the largest blocks.
constexpr int emulated_alongside[] = {1, 449, 961};

bool emulated_alongside_from(int first)
{
    return std::find(std::begin(emulated_alongside), std::end(emulated_alongside), first) !=
           std::end(emulated_alongside);
}

// The x86 forms' emulated builds, held to the portable matrix form on all
// 600 blocks. Where this processor lacks the instructions of a form, its
// emulated build sweeps every range in its place; where it has them, the
// native sweep covers the form and the emulated build, many times slower,
// sweeps only the ranges above: enough for a fault of the emulation itself
// (of SIMDe, or of the shims that fill its gaps) to show on any machine.
class EmulatedFormsEqualThePlainForm : public SweepWithFill {};

TEST_P(EmulatedFormsEqualThePlainForm, AtBlockSizes)
{
    std::vector<const transform_form*> forms{&form_named("matrix_portable")};
    for (const auto& emulated : emulated_forms())
        if (!form_available(form_named(emulated.native)) || emulated_alongside_from(first()))
            forms.push_back(&emulated.form);
    if (forms.size() == 1)
        GTEST_SKIP() << "every x86 form runs here, and the native sweep checks them at these sizes";
    sweep_range_from(first(), forms);
}

INSTANTIATE_TEST_SUITE_P(FastForms, EmulatedFormsEqualThePlainForm, every_range_and_fill(), range_name);
#endif

// Every form this processor runs, the tests' native builds of them, and the
// x86 forms' emulated builds; a form made for some keys only is checked where
// it serves the key loaded.
std::vector<const transform_form*> forms_to_check()
{
    std::vector<const transform_form*> forms;
    for (const auto& form : transform_forms())
        if (form_available(form))
            forms.push_back(&form);
    for (const auto* form : native_test_builds())
        forms.push_back(form);
#if defined(TESSARINE_EMULATED_FORMS)
    for (const auto& emulated : emulated_forms())
        forms.push_back(&emulated.form);
#endif
    return forms;
}

// The counts around 64 and 256 blocks are the edges of the matrix forms'
// batches; a form that takes blocks one at a time has no edge there, and one
// block and a few show any fault it has.
TEST(FastForms, EveryFormInvertsAndKeepsTailBlocksApart)
{
    // 520: a batch of 512 and a partial one, which only matrix forms make.
    const std::vector<std::size_t> around_batches{1, 7, 63, 64, 65, 130, 256, 257, 520}, one_by_one{1, 7};
    for (const auto* checked : forms_to_check()) {
        const transform_form& form = *checked;
        for (int n : {5, 16, 27, 100, 1024}) {
            if (!form_serves(form, n))
                continue;
            auto size = static_cast<std::size_t>(n);
            load(random_bytes(size, static_cast<std::uint32_t>(n) + 11));
            if (!form_serves_key(form))
                continue;
            for (std::size_t count : is_matrix_form(form) ? around_batches : one_by_one) {
                bytes blocks = random_bytes(count * size, static_cast<std::uint32_t>(count));
                bytes room = blocks;
                room.resize(room.size() + size, 0xa5); // a guard block after the run
                transform_blocks_with(form, true, room.data(), count);
                EXPECT_EQ(bytes(room.end() - n, room.end()), bytes(size, 0xa5)) << form.name;
                transform_blocks_with(form, false, room.data(), count);
                room.resize(blocks.size());
                EXPECT_EQ(room, blocks) << form.name << " n=" << n << " count=" << count;
            }
        }
    }
}

// The recorded outputs on every form this machine runs, the plain one only
// where it is quick: a change in how a form is set up or batched that all
// forms shared would pass the sweep, not this.
TEST(FastForms, EveryFormGivesTheRecordedBytes)
{
    for (const auto& recorded : recorded_outputs) {
        load(random_bytes(recorded.n, recorded.key_seed));
        bytes input = random_bytes(recorded_blocks * recorded.n, recorded.input_seed);
        for (const auto& form : transform_forms()) {
            if (!form_available(form) || !form_serves(form, static_cast<int>(recorded.n)) || !form_serves_key(form) ||
                (&form == &plain && recorded.n > 32))
                continue;
            EXPECT_EQ(digest(transformed(form, true, input, recorded.n)), recorded.enciphered)
                << form.name << " enciphering, n=" << recorded.n;
            EXPECT_EQ(digest(transformed(form, false, input, recorded.n)), recorded.deciphered)
                << form.name << " deciphering, n=" << recorded.n;
        }
    }
}

// The matrices as each packing holds them, bit for bit, against the direct
// form's image of each unit block: byte j all ones gives column j of every
// plane's matrix. Random keys, bytes of 0x80 and above included.
TEST(FastForms, MatricesHoldTheLayersBitForBit)
{
    for (int n : {1, 2, 7, 8, 9, 63, 64, 65, 127, 128, 129, 255, 256, 257, 511, 512, 513, 1000, 1024}) {
        auto size = static_cast<std::size_t>(n);
        load(random_bytes(size, static_cast<std::uint32_t>(n) + 77));
        bytes units(size * size, 0);
        for (std::size_t j = 0; j < size; j++)
            units[j * size + j] = 0xff;
        int m = (n + 7) / 8;
        for (bool encipher : {true, false}) {
            bytes columns = transformed(direct, encipher, units, size);
            prepare_matrices(encipher, matrix_packing::tiles);
            prepare_matrices(encipher, matrix_packing::rows);
            prepare_matrices(encipher, matrix_packing::bytes);
            bool with_bytes = n <= largest_byte_mask_block;
            int wrong_rows = 0, wrong_tiles = 0, wrong_bytes = 0;
            for (int b = 0; b < 8; b++)
                for (int i = 0; i < n; i++)
                    for (int j = 0; j < n; j++) {
                        int bit = columns[static_cast<std::size_t>(j * n + i)] >> b & 1;
                        wrong_rows += (matrices.rows[b][j / 8][i] >> (j % 8) & 1) != bit;
                        std::uint64_t tile = matrices.tiles[((i / 8) * m + j / 8) * 8 + b];
                        wrong_tiles += static_cast<int>(tile >> (8 * (7 - i % 8) + 7 - j % 8) & 1) != bit;
                        wrong_bytes += with_bytes && (matrices.bytes[i][j] >> b & 1) != bit;
                    }
            EXPECT_EQ(wrong_rows, 0) << "rows, n=" << n << (encipher ? " enciphering" : " deciphering");
            EXPECT_EQ(wrong_tiles, 0) << "tiles, n=" << n << (encipher ? " enciphering" : " deciphering");
            EXPECT_EQ(wrong_bytes, 0) << "bytes, n=" << n << (encipher ? " enciphering" : " deciphering");
        }
    }
}

TEST(FastForms, TileTransposeSwapsRowsAndColumns)
{
    bytes seed = random_bytes(8, 1);
    std::uint64_t x = 0;
    for (std::size_t i = 0; i < 8; i++)
        x |= static_cast<std::uint64_t>(seed[i]) << (8 * i);
    std::uint64_t t = transpose_tile(x);
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
            EXPECT_EQ((t >> (8 * i + j)) & 1, (x >> (8 * j + i)) & 1) << i << "," << j;
}

TEST(FastForms, NewKeyIsNeverServedByOldPreparations)
{
    for (const auto* form : forms_to_check()) {
        if (!form_serves(*form, 32))
            continue;
        bytes block = random_bytes(32, 3);
        for (std::uint32_t seed : {1u, 2u, 1u}) {
            bytes key = random_bytes(32, seed);
            load(key);
            if (!form_serves_key(*form))
                continue;
            EXPECT_EQ(transformed(*form, true, block, 32), reference_encrypt(reference_schedule(key), block))
                << form->name << " key " << seed;
        }
    }
}

} // namespace
