#include "existing_output.h"

#include "../cipher/block_cipher.h"
#include "block_io.h"
#include "failure.h"
#include "file_access.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

// Standard input that another program left without blocking reads as
// nothing yet, not as its end: the answer is waited for.
bool answer_comes(int fd)
{
    pollfd ready{fd, POLLIN, 0};
    int got;
    do
        got = poll(&ready, 1, -1);
    while (got < 0 && errno == EINTR);
    return got > 0;
}

// One character after white space, read a byte at a time straight from the
// descriptor: whatever follows the answer stays in standard input. On a
// terminal the answer is a line, and the rest of it is read too: left
// unread, the shell would run it as a command.
int read_answer()
{
    std::fflush(stdout);
    bool whole_line = isatty(0);
    int answer = EOF;
    for (;;) {
        unsigned char byte;
        ssize_t got = read(0, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && answer_comes(0))
            continue;
        if (got <= 0)
            return answer;
        if (answer == EOF && !std::isspace(byte))
            answer = byte;
        if (answer != EOF && (!whole_line || byte == '\n'))
            return answer;
    }
}

[[noreturn]] void refuse_resume(const char* output_path)
{
    terminate_run("The output file %s was not written with this key, mode and input; nothing was appended",
                  output_path);
}

// The first `present` bytes of block `index` of the output against what
// this run gives there.
void verify_block(const open_file& input, const open_file& output, const run_values& values, std::uint64_t index,
                  std::size_t present)
{
    auto offset = static_cast<std::int64_t>(index * static_cast<std::uint64_t>(block_size()));
    std::uint8_t expected[max_block_size], found[max_block_size];
    read_block_at(input, offset, expected);
    transform_for_run(values.encipher, expected, 1);
    std::size_t got = read_at_or_terminate(output, found, present, offset);
    if (got != present || std::memcmp(found, expected, present) != 0)
        refuse_resume(output.path);
}

struct extent {
    std::uint64_t from, to;
};

// The extents of data that start before `end`, clipped to it, in file
// order: a hole reads as zeros, so it is passed over without being read.
// Where the file system does not tell its holes, the whole file counts as
// data. Extents are told forwards only, so they are walked once and kept:
// walked from the start again for each one stepped back over, a file of
// thousands of extents of zeros took a minute.
std::vector<extent> data_extents(const open_file& input, std::uint64_t end)
{
    std::vector<extent> found;
    for (std::uint64_t at = 0; at < end;) {
        off_t data = lseek(input.fd, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0 && errno != ENXIO)
            return {{0, end}};
        if (data < 0 || static_cast<std::uint64_t>(data) >= end)
            break;
        off_t hole = lseek(input.fd, data, SEEK_HOLE);
        at = hole < 0 ? end : std::min(end, static_cast<std::uint64_t>(hole));
        found.push_back({static_cast<std::uint64_t>(data), at});
    }
    return found;
}

// The block, at or before `block`, of the last input byte that is not zero;
// false when all of them are zero.
bool last_block_with_data(const open_file& input, std::uint64_t block, std::uint64_t& found)
{
    static std::uint8_t window[1 << 16];
    auto n = static_cast<std::uint64_t>(block_size());
    std::vector<extent> extents = data_extents(input, (block + 1) * n);
    for (auto data = extents.rbegin(); data != extents.rend(); ++data)
        for (std::uint64_t to = data->to; to > data->from;) {
            std::uint64_t start = to - std::min<std::uint64_t>(to - data->from, sizeof window);
            auto size = static_cast<std::size_t>(to - start);
            std::size_t got = read_at_or_terminate(input, window, size, static_cast<std::int64_t>(start));
            for (std::size_t at = got; at > 0; at--)
                if (window[at - 1] != 0) {
                    found = (start + at - 1) / n;
                    return true;
                }
            to = start;
        }
    return false;
}

[[noreturn]] void refuse_unknown_size(const open_file& input, const open_file& output)
{
    terminate_run("The output file %s cannot be resumed: the size of the input file %s cannot be known ahead; nothing "
                  "was appended",
                  output.path, input.path);
}

bool later(const timespec& a, const timespec& b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// An output holds the beginning of the result of the input as it was when
// the output was last written. An input modified since may differ anywhere,
// where the blocks checked below cannot tell; its change time moves with
// its attributes too, which refuses a resume that would have been sound.
void refuse_modified_input(const open_file& input, const open_file& output)
{
    struct stat held = stat_or_terminate(output);
    if (later(input.opened.st_mtim, held.st_mtim) || later(input.opened.st_ctim, held.st_mtim))
        terminate_run("The output file %s cannot be resumed: the input file %s was modified after the output was last "
                      "written; answer o to start afresh; nothing was appended",
                      output.path, input.path);
}

} // namespace

existing_output_choice decide_existing_output(const char* output_path)
{
    std::printf("Output file already exists , do you want to overwrite, resume or cancel ?[o,r,c]:");
    int answer = read_answer();
    if (answer == EOF)
        terminate_run("No answer was given; the output file %s is left as it was", output_path);
    if (answer == 'c')
        return existing_output_choice::cancel;
    return answer == 'r' ? existing_output_choice::resume : existing_output_choice::overwrite;
}

void refuse_answer_from_input(const open_file& input, const char* output_path)
{
    struct stat standard_input = {};
    if (fstat(0, &standard_input) == 0 && same_file(standard_input, input.opened))
        terminate_run("The output file %s exists, and the answer to the question would be read from the input file %s "
                      "itself, which is also standard input; nothing was changed",
                      output_path, input.path);
}

void refuse_answer_from_output(const open_file& output)
{
    struct stat standard_input = {};
    if (fstat(0, &standard_input) == 0 && same_file(standard_input, output.opened))
        terminate_run("The output file %s exists, and the answer to the question would be read from the output file "
                      "itself, which is also standard input; nothing was changed",
                      output.path);
}

// An all-zero block enciphers to zeros under every key and in both
// directions, so a cut inside a run of zeros would pass another key: the
// last block before it that holds data is checked as well. A cut a byte
// into a block would pass another key once in 256: the whole block before
// it is checked too.
void verify_resume_point(const open_file& input, const open_file& output, const run_values& values)
{
    auto n = static_cast<std::uint64_t>(block_size());
    auto held = static_cast<std::uint64_t>(values.resume_bytes);
    if (!S_ISREG(input.opened.st_mode))
        refuse_unknown_size(input, output);
    // No more than the whole result of the size the input's descriptor
    // tells. A file of procfs or sysfs tells a size that is not its own, and
    // can be checked no further.
    std::uint64_t complete = blocks_holding(static_cast<std::uint64_t>(input.opened.st_size)) * n;
    if (held > complete)
        refuse_resume(output.path);
    if (!input.size_known)
        refuse_unknown_size(input, output);
    refuse_modified_input(input, output);
    if (held == 0)
        return;

    std::uint64_t last = (held - 1) / n;
    auto present = static_cast<std::size_t>(held - last * n);
    verify_block(input, output, values, last, present);
    bool before_checked = present < n && last > 0;
    if (before_checked)
        verify_block(input, output, values, last - 1, static_cast<std::size_t>(n));
    std::uint64_t with_data;
    if (last_block_with_data(input, last, with_data) && with_data != last && !(before_checked && with_data == last - 1))
        verify_block(input, output, values, with_data, static_cast<std::size_t>(n));
}
