// Resuming: where the output ends, the check that what it holds is the
// beginning of this run's result, and the first block after that point, of
// which the output may hold a part already.
#include "resume.h"

#include "../cipher/block_cipher.h"
#include "failure.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void refuse_resume(const char* output_path)
{
    terminate_run("The output file %s was not written with this key, mode and input; nothing was appended",
                  output_path);
}

[[noreturn]] void refuse_unknown_size(const open_file& input, const open_file& output)
{
    terminate_run("The output file %s cannot be resumed: the size of the input file %s cannot be known ahead; nothing "
                  "was appended",
                  output.path, input.path);
}

bool earlier(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// When the output was last written, as far as its times tell: the earlier
// of its modification time, which can be set ahead (a clock that runs fast,
// touch -d), and its change time, which cannot.
timespec last_written(const struct stat& output)
{
    return earlier(output.st_ctim, output.st_mtim) ? output.st_ctim : output.st_mtim;
}

// An output holds the beginning of the result of the input as it was when
// the output was last written. An input whose status changed since may
// differ anywhere, where the blocks checked below cannot tell: its change
// time moves with every edit, and also with a copy that keeps the times
// (cp -p), a move, a new owner or mode, and it cannot be put back. A time
// equal to the output's counts as later: within one tick of the file
// system's clock an edit and a write that came before it read the same, and
// a run holds chunks it read before an edit until after it.
void refuse_if_input_modified(const open_file& input, const open_file& output)
{
    timespec written = last_written(stat_or_terminate(output));
    if (!earlier(input.opened.st_mtim, written) || !earlier(input.opened.st_ctim, written))
        terminate_run("The output file %s cannot be resumed: the status of the input file %s changed after the output "
                      "was last written (a copy, a move, a new owner or mode, or an edit), so what the output holds "
                      "cannot be trusted to continue it; answer o to start afresh; nothing was appended",
                      output.path, input.path);
}

// The one block of the input at `offset`, filled up with zero bytes past its end.
void read_block_at_or_terminate(const open_file& input, std::int64_t offset, std::uint8_t* into)
{
    auto n = static_cast<std::size_t>(block_size());
    std::size_t got = read_at_or_terminate(input, into, n, offset);
    std::memset(into + got, 0, n - got);
}

// The first `present` bytes of block `index` of the output against what
// this run gives there.
void refuse_if_block_differs(const open_file& input, const open_file& output, const run_values& values,
                             std::uint64_t index, std::size_t present)
{
    auto offset = static_cast<std::int64_t>(index * static_cast<std::uint64_t>(block_size()));
    std::uint8_t expected[max_block_size], found[max_block_size];
    read_block_at_or_terminate(input, offset, expected);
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
bool last_block_with_data_or_terminate(const open_file& input, std::uint64_t block, std::uint64_t& found)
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

// An all-zero block enciphers to zeros under every key and in both
// directions, so a cut inside a run of zeros would pass another key: the
// last block before it that holds data is checked as well. A cut a byte
// into a block would pass another key once in 256: the whole block before
// it is checked too.
void refuse_if_another_result(const open_file& input, const open_file& output, const run_values& values)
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
    refuse_if_input_modified(input, output);
    if (held == 0)
        return;

    std::uint64_t last = (held - 1) / n;
    auto present = static_cast<std::size_t>(held - last * n);
    refuse_if_block_differs(input, output, values, last, present);
    bool before_checked = present < n && last > 0;
    if (before_checked)
        refuse_if_block_differs(input, output, values, last - 1, static_cast<std::size_t>(n));
    std::uint64_t with_data;
    if (last_block_with_data_or_terminate(input, last, with_data) && with_data != last &&
        !(before_checked && with_data == last - 1))
        refuse_if_block_differs(input, output, values, with_data, static_cast<std::size_t>(n));
}

} // namespace

void resume_from_or_refuse(const open_file& input, const output_file& output, run_values& values)
{
    if (!output.readable)
        terminate_run("The output file %s cannot be resumed: it cannot be read, so what it holds cannot be checked; "
                      "nothing was appended",
                      output.file.path);
    if (S_ISBLK(output.file.opened.st_mode))
        terminate_run("The output file %s cannot be resumed: it is a block device, whose size says nothing of what a "
                      "run wrote; nothing was appended",
                      output.file.path);
    auto n = static_cast<std::uint64_t>(block_size());
    values.resume_bytes = stat_or_terminate(output.file).st_size;
    values.resume_blocks = static_cast<std::uint64_t>(values.resume_bytes) / n;
    refuse_if_another_result(input, output.file, values);
    seek_or_terminate(output.file, values.resume_bytes);
    seek_or_terminate(input, static_cast<std::int64_t>(values.resume_blocks * n));
}

std::int64_t write_first_block_or_terminate(input_stream& input, const open_file& output, const run_values& values)
{
    auto n = static_cast<std::uint64_t>(block_size());
    std::uint8_t block[max_block_size];
    blocks_read got = read_blocks(input, block, 1);
    if (failed(got))
        terminate_failed_read(input.file, got);
    if (got.bytes == 0)
        return 0;
    if (!values.encipher && got.bytes < n)
        refuse_partial_ciphertext(input.file.path);
    transform_for_run(values.encipher, block, 1);
    // 0 <= s < n: the resume point is measured with the block size in force.
    auto s = static_cast<std::uint64_t>(values.resume_bytes) % n;
    write_or_terminate(output, block + s, n - s);
    return static_cast<std::int64_t>(n - s);
}

std::uint64_t blocks_done_at_resume_point(const run_values& values)
{
    auto n = static_cast<std::uint64_t>(block_size());
    return values.resume_blocks + (static_cast<std::uint64_t>(values.resume_bytes) % n != 0);
}
