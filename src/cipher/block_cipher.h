// What the cipher offers the rest of the program: a key scheduled from a key
// file's first bytes, and whole blocks transformed with it, on one thread or
// in lanes of their own. Its working state stays inside src/cipher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr int max_block_size = 1024;

// The block size that a key file of this size gives: 1 to max_block_size.
std::int32_t block_size_for_key_size(std::int64_t key_file_size);
// Takes the first n bytes of a key file of the given size (at least 1 byte).
void schedule_key(const std::uint8_t* key_file_start, std::int64_t key_file_size);
// n of the key in force; 0 before any key is scheduled.
std::int32_t block_size();
// The first n bytes of a key file are those of the key in force.
bool loaded_key_is(const std::uint8_t* key_file_start);

// Key bytes all below 0x80 make every coefficient a remainder below n - 1,
// so bit plane b is never mixed where 2^b >= n - 1: it is only moved. How
// many planes of the key in force that leaves so; 0 for a key with a byte
// of 0x80 or above.
int bit_planes_only_moved();

// What enciphering with the key in force does to a block's bytes, decided
// exactly once per key. A key that only moves bytes, or changes nothing, is
// from then on served by moving the bytes alone.
enum class key_class { mixes, moves_bytes, changes_nothing };
key_class classify_key();

// How many of the 8n output bits of enciphering with the key in force are
// each a copy of one input bit, and no mixture: 8n for a key that only
// moves bytes. Builds the enciphering matrices, which runs then use.
int bits_copied_by_key();
// Never fewer than bits_copied_by_key, and for every key but one in
// billions the same, at a small part of its cost: the matrices are not
// built, so a run of a few blocks never waits for them. Where they are made
// already, it is bits_copied_by_key.
int bits_copied_at_most();

// The most of the 8n output bits that a key may leave each a copy of one
// input bit, and still encipher: half of them below block size 16, three
// quarters from 16 on.
constexpr int most_bits_copied(int n) { return n < 16 ? 4 * n : 6 * n; }

// What enciphering with the key in force does to data: the rules that a run
// and a new key both follow. Each reason is one rule, told in its own words
// by the run. A key whose matrices the run has made (prepare_forms_for_run)
// is counted from them.
enum class key_reason {
    keeps_every_byte,      // refused: it only moves bytes, or changes nothing
    copies_most_bits,      // refused: it mixes, but copies more than most_bits_copied
    top_planes_only_moved, // warned of: key bytes all below 0x80 (bit_planes_only_moved)
};
constexpr int key_reason_count = 3;
enum class key_verdict { fine, warn, refuse };
struct key_judgement {
    key_verdict verdict; // the gravest that its reasons give; fine without any
    // In the order they are told: the warnings, then one refusal at most.
    key_reason reasons[key_reason_count];
    int reason_count;
    int copied_percent;    // of the output's bits, rounded down; 100 for a key that does not mix
    int planes_only_moved; // as bit_planes_only_moved
};
key_judgement judge_key();

// Transform `count` consecutive blocks of n bytes in place with the key in
// force: the same bytes as the layers give on each, by the fastest form this
// machine runs.
void encrypt_blocks(std::uint8_t* blocks, std::size_t count);
void decrypt_blocks(std::uint8_t* blocks, std::size_t count);
// encrypt_blocks or decrypt_blocks, as the run goes.
void transform_for_run(bool encipher, std::uint8_t* blocks, std::size_t count);

// Prepares the forms for a run that is about to hand the transform
// `expected_blocks` blocks, in pieces: where they pay off over all of them,
// the matrices of the matrix form this block size takes are made here, once,
// the costliest set-up there is. Fewer blocks leave the forms as they are.
void prepare_forms_for_run(bool encipher, std::uint64_t expected_blocks);

// Every form's batch of blocks divides this many, or a larger batch leaves
// what is left to batches that do: a run that hands the transform whole
// multiples of it never pays for a batch filled up with zero blocks until
// its last chunk.
constexpr std::size_t largest_batch_blocks = 256;

// Threads: up to transform_lanes of them may transform blocks at once, each
// in a lane of its own, once transform_ready says that no set-up is left to
// do for this key and direction; until then only one thread may. Lane 0 is
// the one encrypt_blocks and decrypt_blocks use.
constexpr int transform_lanes = 8;
bool transform_ready(bool encipher);
void transform_blocks_in_lane(bool encipher, std::uint8_t* blocks, std::size_t count, int lane);

// Caps the instruction sets that the transform may use at the one named,
// as TESSARINE_ISA gives it: on x86-64 gfni, avx512, avx2, ssse3 or
// portable (plain C++ alone), on arm64 neon or portable. Each allows those
// below it; a form is then taken only where this processor has its
// instructions and they are under the cap, and every form gives the same
// bytes. Called before any block is transformed. False, and nothing
// changed, for a name that this build does not know.
bool cap_instruction_sets(std::string_view name);
// The names cap_instruction_sets takes, from the most capable down, as
// "gfni, avx512, avx2, ssse3, portable".
const char* instruction_set_list();

// The matrix form that runs of many blocks take at each block size on this
// processor under the cap: consecutive block sizes of one form, from 1 to
// max_block_size in order. At most `capacity` of them; returns how many.
struct form_range {
    const char* name; // as the table of forms names it
    int smallest, largest;
};
int run_form_ranges(form_range* ranges, int capacity);
