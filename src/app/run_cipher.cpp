#include "run_cipher.h"

#include "../cipher/cipher.h"

#include <algorithm>
#include <cstring>

namespace {

// Whole blocks travel between the files in chunks of 256 KiB, small enough
// to stay in cache from the read through the transform to the write.
constexpr std::size_t chunk_capacity = 1 << 18;
alignas(64) std::uint8_t chunk[chunk_capacity];

void load_key_or_terminate(const char* key_path)
{
    if (!load_key(key_path))
        terminate_run("\nThe key file ", key_path,
                      " is empty or its size cannot be determined; The process will terminate\n");
}

// The first block after the resume point: bytes 0 to s - 1 of it are in the
// output already, so only the rest is appended.
void first_block(std::FILE* input, std::FILE* output, const char* input_path, const char* output_path,
                 run_values& values)
{
    auto n = static_cast<std::uint64_t>(cipher_state.block_size);
    if (read_blocks(input, input_path, cipher_state.io_block, 1) == 0)
        return;
    transform_for_run(values, cipher_state.io_block, 1);
    auto s = static_cast<std::size_t>(static_cast<std::uint64_t>(values.resume_bytes) - values.resume_blocks * n);
    write_or_terminate(output, output_path, cipher_state.io_block + s, n - s);
}

void later_blocks(std::FILE* input, std::FILE* output, const char* input_path, const char* output_path,
                  run_values& values)
{
    auto n = static_cast<std::size_t>(cipher_state.block_size);
    std::size_t chunk_blocks = chunk_capacity / n;
    for (;;) {
        std::size_t blocks = read_blocks(input, input_path, chunk, chunk_blocks);
        if (blocks == 0)
            return;
        if (values.progress_flag == 'p')
            progress_updates(values, blocks);
        transform_for_run(values, chunk, blocks);
        write_or_terminate(output, output_path, chunk, blocks * n);
    }
}

} // namespace

std::size_t read_blocks(std::FILE* input, const char* input_path, std::uint8_t* into, std::size_t blocks)
{
    auto n = static_cast<std::size_t>(cipher_state.block_size);
    std::size_t count = read_or_terminate(input, input_path, into, blocks * n);
    std::size_t filled = (count + n - 1) / n;
    std::memset(into + count, 0, filled * n - count);
    return filled;
}

void transform_for_run(const run_values& values, std::uint8_t* blocks, std::size_t count)
{
    if (values.mode == 'c')
        encrypt_blocks(blocks, count);
    else
        decrypt_blocks(blocks, count);
}

void run_cipher(char mode, const char* key_path, const char* input_path, const char* output_path, char progress_flag)
{
    run_values values{};
    values.mode = mode;
    values.progress_flag = progress_flag;

    // Everything that can refuse the run does so before any question is
    // asked and before any file is touched.
    load_key_or_terminate(key_path);
    refuse_same_file(output_path, input_path, "input");
    refuse_same_file(output_path, key_path, "key");

    bool resuming = decide_existing_output(output_path, values) == existing_output_choice::resume;

    // The input is opened and measured, and the key read again, before the
    // output is emptied: an input or key that is missing, unreadable or gone
    // since the question leaves an existing output as it was.
    std::FILE* input = open_or_terminate(input_path, "rb");
    values.input_size = file_size(input_path);
    load_key_or_terminate(key_path);
    if (resuming)
        verify_resume_point(input, input_path, output_path, values);
    else if (std::FILE* emptied = std::fopen(output_path, "wb"))
        std::fclose(emptied);
    std::FILE* output = open_or_terminate(output_path, "ab");

    // A fresh run never seeks, so that an input that cannot seek still reads.
    auto n = static_cast<std::uint64_t>(cipher_state.block_size);
    if (resuming)
        seek_or_terminate(input, input_path, static_cast<std::int64_t>(values.resume_blocks * n));
    auto input_blocks = (static_cast<std::uint64_t>(std::max<std::int64_t>(values.input_size, 0)) + n - 1) / n;
    plan_blocks(mode == 'c', input_blocks - std::min(input_blocks, values.resume_blocks));
    first_block(input, output, input_path, output_path, values);
    if (progress_flag == 'p')
        progress_start(values);
    later_blocks(input, output, input_path, output_path, values);

    close_or_terminate(output, output_path);
    std::fclose(input);
}
