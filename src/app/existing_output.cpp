#include "run_cipher.h"

#include "../cipher/cipher.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// One character by formatted extraction: white space before it is skipped,
// whatever follows it on the line is left unread.
int read_answer()
{
    std::fflush(stdout);
    int answer;
    do
        answer = std::getchar();
    while (answer != EOF && std::isspace(answer));
    return answer;
}

} // namespace

existing_output_choice decide_existing_output(const char* output_path, run_values& values)
{
    std::FILE* probe = std::fopen(output_path, "rb");
    if (probe == nullptr)
        return existing_output_choice::overwrite;
    std::printf("Output file already exists , do you want to overwrite, resume or cancel ?[o,r,c]:");
    std::fclose(probe);

    int answer = read_answer();
    if (answer == EOF)
        terminate_run("\nNo answer was given; the output file ", output_path,
                      " is left as it was; The process will terminate\n");
    if (answer == 'c')
        std::exit(0);
    if (answer != 'r')
        return existing_output_choice::overwrite;
    values.resume_bytes = file_size(output_path);
    values.resume_blocks =
        static_cast<std::uint64_t>(values.resume_bytes) / static_cast<std::uint64_t>(cipher_state.block_size);
    return existing_output_choice::resume;
}

// The last block that the output holds, in part or whole, must be what this
// key, mode and input give there; otherwise appending would make a mixture
// of two runs. A block past the end of the input has nothing to compare.
void verify_resume_point(std::FILE* input, const char* input_path, const char* output_path, const run_values& values)
{
    auto n = static_cast<std::uint64_t>(cipher_state.block_size);
    auto held = static_cast<std::uint64_t>(values.resume_bytes);
    if (held == 0)
        return;
    std::uint64_t last = (held - 1) / n;
    if (last * n >= static_cast<std::uint64_t>(values.input_size))
        return;

    std::uint8_t* expected = cipher_state.io_block;
    seek_or_terminate(input, input_path, static_cast<std::int64_t>(last * n));
    read_blocks(input, input_path, expected, 1); // holds a byte: the block lies within the input
    transform_for_run(values, expected, 1);

    std::uint8_t found[max_block_size];
    auto present = static_cast<std::size_t>(held - last * n);
    std::FILE* output = open_or_terminate(output_path, "rb");
    seek_or_terminate(output, output_path, static_cast<std::int64_t>(last * n));
    std::size_t got = read_or_terminate(output, output_path, found, present);
    std::fclose(output);
    if (got != present || std::memcmp(found, expected, present) != 0)
        terminate_run("\nThe output file ", output_path,
                      " was not written with this key, mode and input; nothing was appended; The process will "
                      "terminate\n");
}
