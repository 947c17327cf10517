#include "input_file.h"

#include "../cipher/block_cipher.h"
#include "failure.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace {

[[noreturn]] void refuse_changed_input(const char* path)
{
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
    int fd = open_path(input_path, O_RDONLY);
    open_error = errno;
    if (fd < 0)
        return {-1, input_path, {}, false};
    open_file input = take_opened_or_terminate(fd, input_path);
    if (S_ISDIR(input.opened.st_mode))
        terminate_read_error(input_path, EISDIR);
    hold_more_in_pipe(input);
    return input;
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
    // A writer changes the modification time before the bytes it writes can
    // be read, so a block read from a newer version shows here, before it is
    // written anywhere. At the measured end the file must end too.
    bool changed = got.count < wanted || !is_unchanged(input.file);
    if (!changed && input.left == 0) {
        std::uint8_t more;
        read_result extra = read_fully(input.file, &more, 1);
        if (extra.error != 0)
            return {0, extra.error, false};
        changed = extra.count != 0;
    }
    return {zero_fill(into, got.count), 0, changed};
}
