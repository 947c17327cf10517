#include "run_cipher.h"

#include "../cipher/cipher.h"
#include "block_io.h"
#include "chunks.h"
#include "existing_output.h"
#include "failure.h"
#include "file_access.h"
#include "key_file.h"
#include "output_file.h"
#include "progress.h"
#include "run_values.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

void load_key_or_terminate(const char* key_path)
{
    if (!load_key(key_path))
        terminate_run("\nThe key file %s is empty or its size cannot be determined; The process will terminate\n",
                      key_path);
}

// A key under which every byte keeps its bits would write the data out
// readable and call it enciphered.
void refuse_weak_key(const char* key_path)
{
    if (key_only_moves_bytes())
        terminate_run("\nThe key file %s does not hide the data: with it every byte keeps its value and at most "
                      "moves within its block; use a key file of another size, with random bytes; The process "
                      "will terminate\n",
                      key_path);
}

// The input, opened before the question so that it can be measured and
// checked before anything is asked; a missing one is still reported where
// the run always reported it, after the question.
struct input_file {
    int fd;
    int open_error;
    struct stat info;
};

input_file open_input(const char* input_path)
{
    input_file input{open_file(input_path, O_RDONLY), 0, {}};
    if (input.fd < 0) {
        input.open_error = errno;
        return input;
    }
    input.info = stat_or_terminate(input.fd, input_path);
    if (S_ISDIR(input.info.st_mode))
        report_read_error(input_path, EISDIR);
    return input;
}

// The first block after the resume point: bytes 0 to s - 1 of it are in the
// output already, so only the rest is appended.
void first_block(input_stream& input, int output, const char* output_path, run_values& values)
{
    auto n = static_cast<std::uint64_t>(cipher_state.block_size);
    std::size_t count = read_blocks(input, cipher_state.io_block, 1);
    if (count == 0)
        return;
    if (values.mode != 'c' && count < n)
        refuse_partial_ciphertext(input.path);
    transform_for_run(values.mode, cipher_state.io_block, 1);
    // 0 <= s < n: the resume point is measured with the block size in force.
    auto s = static_cast<std::uint64_t>(values.resume_bytes) % n;
    write_or_terminate(output, output_path, cipher_state.io_block + s, n - s);
}

// The resume point, measured on the output's descriptor with the block size
// in force, checked against the input, and both files placed there.
void resume_from(int input, const char* input_path, const output_file& output, const char* output_path,
                 run_values& values)
{
    if (!output.readable)
        terminate_run("\nThe output file %s cannot be resumed: it cannot be read, so what it holds cannot be "
                      "checked; nothing was appended; The process will terminate\n",
                      output_path);
    auto n = static_cast<std::uint64_t>(cipher_state.block_size);
    values.resume_bytes = stat_or_terminate(output.fd, output_path).st_size;
    values.resume_blocks = static_cast<std::uint64_t>(values.resume_bytes) / n;
    verify_resume_point(input, input_path, output.fd, output_path, values);
    seek_or_terminate(output.fd, output_path, values.resume_bytes);
    seek_or_terminate(input, input_path, static_cast<std::int64_t>(values.resume_blocks * n));
}

} // namespace

void run_cipher(char mode, const char* key_path, const char* input_path, const char* output_path, char progress_flag)
{
    run_values values{};
    values.mode = mode;
    values.progress_flag = progress_flag;

    // Everything that can refuse the run does so before any question is
    // asked and before any file is touched.
    load_key_or_terminate(key_path);
    // Deciphering with such a key is allowed, and costs no more than moving
    // the bytes back.
    if (mode == 'c')
        refuse_weak_key(key_path);
    else
        key_only_moves_bytes();
    input_file input = open_input(input_path);
    values.input_size = input.fd < 0 ? -1 : file_size(input.info);
    auto n = static_cast<std::int64_t>(cipher_state.block_size);
    if (mode != 'c' && values.input_size > 0 && values.input_size % n != 0)
        refuse_partial_ciphertext(input_path);
    run_files files{key_path, input_path, input.fd < 0 ? nullptr : &input.info};

    // The key is read again and the input must be there, unchanged, before
    // the output is touched: a key or input gone or changed since the
    // question leaves an existing output as it was. An output that appeared
    // since it was probed is asked about like any other.
    output_file output;
    bool resuming;
    do {
        output = open_existing_output(output_path, files);
        if (output.asks && input.fd >= 0)
            refuse_answer_from_input(input.info, input_path, output_path);
        resuming = output.asks && decide_existing_output(output_path) == existing_output_choice::resume;
        if (input.fd < 0)
            report_missing_file(input_path);
        load_key_again(key_path);
        refuse_changed_input(input.fd, input_path, input.info);
    } while (!make_output_writable(output, output_path, files));
    if (output.asks)
        refuse_replaced_output(output, output_path);
    // A fresh run never seeks, so that an input that cannot seek still reads.
    if (resuming)
        resume_from(input.fd, input_path, output, output_path, values);
    narrow_output_mode(output, output_path, files);
    if (!resuming)
        empty_output(output, output_path);

    auto offset = static_cast<std::int64_t>(values.resume_blocks) * n;
    input_stream stream{input.fd, input_path,
                        values.input_size >= 0 ? std::max<std::int64_t>(values.input_size - offset, 0) : -1,
                        input.info};
    std::uint64_t input_blocks = blocks_holding(static_cast<std::size_t>(std::max<std::int64_t>(values.input_size, 0)));
    plan_blocks(mode == 'c', input_blocks - std::min(input_blocks, values.resume_blocks));
    first_block(stream, output.fd, output_path, values);
    if (progress_flag == 'p')
        progress_start(values);
    later_blocks(stream, output.fd, output_path, values);

    // What is reported as done must be done: the input is still the version
    // that was read, and the output is where the user will look for it.
    refuse_changed_input(input.fd, input_path, input.info);
    close_or_terminate(output.fd, output_path);
    refuse_lost_output(output, output_path);
    close(input.fd);
}
