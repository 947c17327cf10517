#include "input_file.h"

#include "../cipher/block_cipher.h"
#include "failure.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The output whose resume a changed input must spoil, once it is written.
struct guarded_output {
    const open_file* input;
    const open_file* output;
    bool resumed;
};
guarded_output guarded = {nullptr, nullptr, false};

void spoil_resume_of_guarded_output()
{
    if (guarded.output == nullptr || !S_ISREG(guarded.output->opened.st_mode))
        return;
    int fd = guarded.output->fd;
    if (!guarded.resumed && ftruncate(fd, 0) == 0)
        return;
    const timespec times[2] = {{0, UTIME_OMIT}, guarded.input->opened.st_ctim};
    if (futimens(fd, times) != 0) {
        // Nothing more can be done than the message.
    }
}

[[noreturn]] void refuse_changed_input(const char* path)
{
    spoil_resume_of_guarded_output();
    terminate_run("The input file %s changed while it was read", path);
}

std::size_t zero_fill(std::uint8_t* into, std::size_t count)
{
    auto filled = static_cast<std::size_t>(blocks_holding(count)) * static_cast<std::size_t>(block_size());
    std::memset(into + count, 0, filled - count);
    return count;
}

bool is_unchanged(const open_file& input)
{
    struct stat now = {};
    return !input.size_known || (fstat(input.fd, &now) == 0 && unchanged_since(input.opened, now));
}

// INPUT - is read as /dev/stdin is: opened anew, so that a file given as
// standard input is read from its start, as it is measured. What cannot be
// opened anew (a socket, or a system without /proc) is read through a copy
// of the descriptor, from where it stands; one left not blocking by another
// program is waited on, not taken for an error.
int open_standard_input()
{
    int fd = open_path("/dev/stdin", O_RDONLY);
    if (fd < 0)
        fd = fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (fd >= 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// A pipe holds 64 KiB unless asked for more: its writer then stops at
// every 64 KiB until the run has read them, and each chunk of the run takes
// four rounds of waking one and then the other. Asked to hold a MiB, as much
// as the system lets any user ask for unless told otherwise, the writer
// runs ahead by a few chunks. Where the system says no, or for any other
// input, nothing changes.
void hold_more_in_pipe(const open_file& input)
{
    if (S_ISFIFO(input.opened.st_mode))
        fcntl(input.fd, F_SETPIPE_SZ, 1 << 20);
}

} // namespace

open_file open_input_or_terminate(const char* input_path, int& open_error)
{
    int fd = names_standard_stream(input_path) ? open_standard_input() : open_path(input_path, O_RDONLY);
    open_error = errno;
    if (fd < 0)
        return {-1, input_path, {}, false, false};
    open_file input = take_opened_or_terminate(fd, input_path);
    if (S_ISDIR(input.opened.st_mode))
        terminate_read_error(input_path, EISDIR);
    hold_more_in_pipe(input);
    return input;
}

void guard_output_against_change(const open_file& input, const open_file& output, bool resumed)
{
    guarded = {&input, &output, resumed};
}

void refuse_if_input_changed(const open_file& input)
{
    if (!is_unchanged(input))
        refuse_changed_input(input.path);
}

void refuse_partial_ciphertext(const char* input_path)
{
    terminate_run("The input file %s is not a whole number of blocks of %d bytes, the block size of this key file: it "
                  "was cut short, or enciphered with another key file",
                  input_path, static_cast<int>(block_size()));
}

std::uint64_t blocks_holding(std::uint64_t bytes)
{
    auto n = static_cast<std::uint64_t>(block_size());
    return (bytes + n - 1) / n;
}

bool failed(const blocks_read& read) { return read.error != 0 || read.changed; }

void terminate_failed_read(const open_file& input, const blocks_read& read)
{
    if (read.error != 0)
        terminate_read_error(input.path, read.error);
    refuse_changed_input(input.path);
}

// What `count` bytes read of the `wanted` owed give. A writer changes the
// modification time before the bytes it writes can be read, so a block read
// from a newer version shows here, before it is written anywhere. Where the
// bytes owed end at the measured end (`end_at` there, or -1 for where the
// descriptor stands), the file must end too.
static blocks_read checked_read(const open_file& input, std::uint8_t* into, std::size_t count, std::size_t wanted,
                                bool at_end, std::int64_t end_at)
{
    bool changed = count < wanted || !is_unchanged(input);
    if (!changed && at_end) {
        std::uint8_t more;
        read_result extra = end_at < 0 ? read_fully(input, &more, 1) : read_fully_at(input, &more, 1, end_at);
        if (extra.error != 0)
            return {0, extra.error, false};
        changed = extra.count != 0;
    }
    return {zero_fill(into, count), 0, changed};
}

blocks_read read_blocks(input_stream& input, std::uint8_t* into, std::size_t blocks)
{
    std::size_t wanted = blocks * static_cast<std::size_t>(block_size());
    if (!input.file.size_known) {
        read_result got = read_fully(input.file, into, wanted);
        return {zero_fill(into, got.count), got.error, false};
    }
    wanted = static_cast<std::size_t>(std::min<std::int64_t>(input.left, static_cast<std::int64_t>(wanted)));
    read_result got = read_fully(input.file, into, wanted);
    if (got.error != 0)
        return {0, got.error, false};
    input.left -= static_cast<std::int64_t>(got.count);
    return checked_read(input.file, into, got.count, wanted, input.left == 0, -1);
}

blocks_read read_claimed_blocks(const input_claim& claim, std::uint8_t* into)
{
    read_result got = read_fully_at(claim.input.file, into, claim.bytes, claim.offset);
    if (got.error != 0)
        return {0, got.error, false};
    return checked_read(claim.input.file, into, got.count, claim.bytes, claim.last,
                        claim.offset + static_cast<std::int64_t>(claim.bytes));
}
