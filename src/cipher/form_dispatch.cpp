// The table of the transform's forms, and the choice among them for a run
// of blocks. A form is its own file, a line in the table below, and a line
// in CMakeLists.txt. For an x86 form that line, x86_form(entry point,
// options), is the one list of them: the declarations of their entry points
// below and the tests' emulated copies are made from it. The sweep, the fuzz
// target and the benchmark walk the table and need no line of their own.
#include "form_dispatch.h"
#include "bit_matrix.h"
#include "direct_transform.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

// Works in cipher_state's own block: lane 0 only, as the tests use it.
void plain_blocks(bool encipher, std::uint8_t* blocks, std::size_t count, int)
{
    auto n = static_cast<std::size_t>(cipher_state.block_size);
    for (std::size_t b = 0; b < count; b++, blocks += n) {
        std::memcpy(cipher_state.io_block, blocks, n);
        encipher ? encrypt_block() : decrypt_block();
        std::memcpy(blocks, cipher_state.io_block, n);
    }
}

void direct_blocks(bool encipher, std::uint8_t* blocks, std::size_t count, int)
{
    prepare_rotation();
    auto n = static_cast<std::size_t>(cipher_state.block_size);
    for (std::size_t b = 0; b < count; b++, blocks += n)
        encipher ? direct_encrypt(blocks) : direct_decrypt(blocks);
}

// The instruction sets that runs may use, from the least: each one's forms
// may use those before it too. TESSARINE_ISA caps them at one of these
// names; without it every one this processor has serves. Every form gives
// the same bytes, so a cap changes the speed alone.
#if defined(__x86_64__)
enum instruction_set { portable, ssse3, avx2, avx512, gfni };
constexpr const char* instruction_set_names[] = {"portable", "ssse3", "avx2", "avx512", "gfni"};
#elif defined(__aarch64__)
enum instruction_set { portable, neon };
constexpr const char* instruction_set_names[] = {"portable", "neon"};
#else
enum instruction_set { portable };
constexpr const char* instruction_set_names[] = {"portable"};
#endif
constexpr int instruction_set_count = static_cast<int>(std::size(instruction_set_names));
int instruction_set_cap = instruction_set_count - 1;

// Unused where the build has no form beyond the portable ones.
[[maybe_unused]] bool under_cap(instruction_set set) { return static_cast<int>(set) <= instruction_set_cap; }

// The processor checks live here, in a file built for the baseline of the
// architecture: a check compiled for the instructions it asks about could
// itself use them.
#if defined(__x86_64__)
bool gfni_supported()
{
    __builtin_cpu_init();
    return under_cap(gfni) && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("gfni");
}

// AVX-512 F and BW without GFNI; the form finishes runs of fewer than 512
// blocks in AVX2 registers.
bool avx512_supported()
{
    __builtin_cpu_init();
    return under_cap(avx512) && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx2");
}

bool avx2_supported()
{
    __builtin_cpu_init();
    return under_cap(avx2) && __builtin_cpu_supports("avx2");
}

// SSE2 is in every x86-64 processor: only the cap rules its form out, with
// the forms of SSSE3.
bool sse2_allowed() { return under_cap(ssse3); }

bool ssse3_supported()
{
    __builtin_cpu_init();
    return under_cap(ssse3) && __builtin_cpu_supports("ssse3");
}
#endif
#if defined(__aarch64__)
// Every arm64 processor has Advanced SIMD: only the cap rules it out.
bool neon_supported() { return under_cap(neon); }
#endif

} // namespace

// The matrix forms, each defined in its own file; they run on `matrices` as
// prepared for them, whatever `encipher` says. The x86 ones are those of the
// list in CMakeLists.txt.
#if defined(__x86_64__)
#define X86_FORM(entry) void entry(bool encipher, std::uint8_t* blocks, std::size_t count, int lane);
#include "x86_forms.inc"
#undef X86_FORM
#endif
#if defined(__aarch64__)
void byte_masks_neon(bool encipher, std::uint8_t* blocks, std::size_t count, int lane);
#endif
void matrix_portable(bool encipher, std::uint8_t* blocks, std::size_t count, int lane);
void byte_masks_portable(bool encipher, std::uint8_t* blocks, std::size_t count, int lane);
// The moves of a key that only moves bytes, in byte_moves.cpp.
void byte_moves(bool encipher, std::uint8_t* blocks, std::size_t count, int lane);
bool byte_moves_ready();

namespace {

// Each form serves the block sizes where it beats the forms after it that
// would run in its place (bench/forms_benchmark; docs/speed.md): the byte
// masks those where they beat the four Russians form that follows them, the
// GFNI form those where it beats the AVX-512 byte masks. NEON's byte masks
// are held to the sizes SSSE3's take, their like in shape.
const transform_form forms[] = {
    {"plain", nullptr, matrix_packing::none, plain_blocks, 1, max_block_size},
    {"direct", nullptr, matrix_packing::none, direct_blocks, 1, max_block_size},
    // A key found to only move bytes: those moves, at every block size.
    {"byte_moves", nullptr, matrix_packing::none, byte_moves, 1, max_block_size, byte_moves_ready},
#if defined(__x86_64__)
    // Per bit plane one matrix for the whole block, on AVX-512 with GFNI,
    // from 16 bytes on.
    {"matrix_gfni", gfni_supported, matrix_packing::tiles, matrix_gfni, 16, max_block_size},
    // Small blocks without bit planes: every output byte the XOR of input
    // bytes ANDed with bytes of the matrices, four 16-byte lanes of AVX-512
    // F and BW at a time.
    {"byte_masks_avx512", avx512_supported, matrix_packing::bytes, byte_masks_avx512, 1, 56},
    // The same matrices on bit-sliced batches of 512 blocks by the method of
    // four Russians, with AVX-512 F and BW.
    {"matrix_avx512", avx512_supported, matrix_packing::rows, matrix_avx512, 1, max_block_size},
    // The byte masks in two lanes of AVX2.
    {"byte_masks_avx2", avx2_supported, matrix_packing::bytes, byte_masks_avx2, 1, 40},
    // Four Russians on batches of 256 blocks, with AVX2.
    {"matrix_avx2", avx2_supported, matrix_packing::rows, matrix_avx2, 1, max_block_size},
    // The byte masks in one lane, for processors without AVX2.
    {"byte_masks_ssse3", ssse3_supported, matrix_packing::bytes, byte_masks_ssse3, 1, 40},
    // Four Russians on batches of 128 blocks, with SSE2, which every x86-64
    // processor has: the byte transposes of the AVX2 form in one lane.
    {"matrix_sse2", sse2_allowed, matrix_packing::rows, matrix_sse2, 1, max_block_size},
#endif
#if defined(__aarch64__)
    // The byte masks in Advanced SIMD registers, by table lookups.
    {"byte_masks_neon", neon_supported, matrix_packing::bytes, byte_masks_neon, 1, largest_byte_mask_block},
#endif
    // The byte masks on 64-bit words in plain C++, on any machine.
    {"byte_masks_portable", nullptr, matrix_packing::bytes, byte_masks_portable, 1, largest_word_mask_block},
    // Four Russians on batches of 128 blocks in plain C++, on any machine:
    // in Advanced SIMD registers on arm64.
    {"matrix_portable", nullptr, matrix_packing::rows, matrix_portable, 1, max_block_size},
};

// The first matrix form in the table that this processor runs and that
// takes blocks of the size in force. Found anew at every call, a dozen
// entries at most: a table of the choice for every block size would be 8 KiB
// filled at the first call, three pages a run touches for the one entry it reads.
const transform_form& matrix_form_for(int n)
{
    for (const auto& form : forms)
        if (form.packing != matrix_packing::none && form_serves(form, n) && form_available(form))
            return form;
    throw std::logic_error("no matrix form in the table for this block size");
}

// Before any key, block size 0: the form of the smallest blocks.
const transform_form& best_matrix_form() { return matrix_form_for(std::max(1, cipher_state.block_size)); }

// The matrices take about n^3 / 2 byte steps to build, 64 at a time, and the
// direct form about n^2 per block, nearly one at a time: from n / 2 + 16
// blocks on they have paid for themselves, and runs of a few blocks never
// wait for a set-up.
bool worth_matrices(bool encipher, std::uint64_t count)
{
    auto n = static_cast<std::uint64_t>(cipher_state.block_size);
    return matrices_prepared(encipher) || count >= n / 2 + 16;
}

// A form made for some keys alone does for them less than any form made for
// all: the moves of a key that only moves bytes cost no set-up and one pass.
// Null when no such form serves the key in force.
const transform_form* form_for_this_key()
{
    for (const auto& form : forms)
        if (form.serves_key != nullptr && form_available(form) && form_serves(form, cipher_state.block_size) &&
            form_serves_key(form))
            return &form;
    return nullptr;
}

void transform_blocks(bool encipher, std::uint8_t* blocks, std::size_t count, int lane)
{
    static const transform_form& direct = form_named("direct");
    const transform_form* form = form_for_this_key();
    if (form == nullptr)
        form = worth_matrices(encipher, count) ? &best_matrix_form() : &direct;
    transform_blocks_with(*form, encipher, blocks, count, lane);
}

} // namespace

std::span<const transform_form> transform_forms() { return forms; }

bool cap_instruction_sets(std::string_view name)
{
    for (int set = 0; set < instruction_set_count; set++)
        if (name == instruction_set_names[set])
            return instruction_set_cap = set, true;
    return false;
}

const char* instruction_set_list()
{
#if defined(__x86_64__)
    return "gfni, avx512, avx2, ssse3, portable";
#elif defined(__aarch64__)
    return "neon, portable";
#else
    return "portable";
#endif
}

int run_form_ranges(form_range* ranges, int capacity)
{
    int count = 0;
    for (int n = 1; n <= max_block_size; n++) {
        const char* name = matrix_form_for(n).name;
        if (count > 0 && ranges[count - 1].name == name)
            ranges[count - 1].largest = n;
        else if (count < capacity)
            ranges[count++] = {name, n, n};
        else
            break;
    }
    return count;
}

matrix_packing run_packing() { return best_matrix_form().packing; }

const transform_form& form_named(std::string_view name)
{
    for (const auto& form : forms)
        if (name == form.name)
            return form;
    throw std::invalid_argument("no form of the transform is named " + std::string(name));
}

bool form_available(const transform_form& form) { return form.available == nullptr || form.available(); }

bool form_serves(const transform_form& form, int n)
{
    return n >= form.smallest_block_size && n <= form.largest_block_size;
}

bool form_serves_key(const transform_form& form) { return form.serves_key == nullptr || form.serves_key(); }

void transform_blocks_with(const transform_form& form, bool encipher, std::uint8_t* blocks, std::size_t count, int lane)
{
    if (form.packing != matrix_packing::none)
        prepare_matrices(encipher, form.packing);
    form.transform(encipher, blocks, count, lane);
}

void prepare_forms_for_run(bool encipher, std::uint64_t expected_blocks)
{
    if (worth_matrices(encipher, expected_blocks))
        prepare_matrices(encipher, best_matrix_form().packing);
}

// Prepared matrices serve every count of blocks, and their preparation
// leaves the rotation prepared too: nothing is written from then on. So does
// a form made for some keys, for a key it serves.
bool transform_ready(bool encipher)
{
    return form_for_this_key() != nullptr ||
           (matrices_prepared(encipher) && matrices_packed(best_matrix_form().packing));
}

void transform_blocks_in_lane(bool encipher, std::uint8_t* blocks, std::size_t count, int lane)
{
    transform_blocks(encipher, blocks, count, lane);
}

void encrypt_blocks(std::uint8_t* blocks, std::size_t count) { transform_blocks(true, blocks, count, 0); }

void decrypt_blocks(std::uint8_t* blocks, std::size_t count) { transform_blocks(false, blocks, count, 0); }

void transform_for_run(bool encipher, std::uint8_t* blocks, std::size_t count)
{
    transform_blocks(encipher, blocks, count, 0);
}
