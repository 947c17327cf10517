/*
 * Moves data between descriptors and the cipher in whole blocks of cipher_state.block_size, which
 * must be nonzero before blocks are counted or read, since the count divides by it. Reads pad the
 * last block with zeros but return the bytes really read, so a caller can still tell a partial
 * block. A measured input is also checked for change on each read.
 */
#include "block_io.h"

#include "../cipher/cipher.h"
#include "failure.h"
#include "file_access.h"

#include <algorithm>
#include <cstring>

namespace {

[[noreturn]] void report_input_changed(const char* path)
{
    terminate_run("\nThe input file %s changed while it was read; The process will terminate\n", path);
}

// With blocks of 16 and a count of 20, two blocks are held, so bytes 20 to 31 are cleared; a count
// of 0 clears nothing. The buffer must have room for the rounded-up size.
std::size_t zero_fill(std::uint8_t* into, std::size_t count)
{
    std::size_t filled = blocks_holding(count) * static_cast<std::size_t>(cipher_state.block_size);
    std::memset(into + count, 0, filled - count);
    return count;
}

} // namespace

void refuse_changed_input(int fd, const char* path, const struct stat& opened)
{
    if (S_ISREG(opened.st_mode) && !unchanged_since(opened, stat_or_terminate(fd, path)))
        report_input_changed(path);
}

void refuse_partial_ciphertext(const char* input_path)
{
    terminate_run("\nThe input file %s is not a whole number of blocks of %d bytes, the block size of this key "
                  "file: it was cut short, or enciphered with another key file; The process will terminate\n",
                  input_path, static_cast<int>(cipher_state.block_size));
}

std::size_t blocks_holding(std::size_t bytes)
{
    auto n = static_cast<std::size_t>(cipher_state.block_size);
    return (bytes + n - 1) / n;
}

std::size_t read_blocks(input_stream& input, std::uint8_t* into, std::size_t blocks)
{
    std::size_t wanted = blocks * static_cast<std::size_t>(cipher_state.block_size);
    // Without a measured size there is nothing to hold the input to, so the checks below are
    // skipped.
    if (input.left < 0)
        return zero_fill(into, read_or_terminate(input.fd, input.path, into, wanted));
    wanted = static_cast<std::size_t>(std::min<std::int64_t>(input.left, static_cast<std::int64_t>(wanted)));
    std::size_t count = read_or_terminate(input.fd, input.path, into, wanted);
    input.left -= static_cast<std::int64_t>(count);
    // A writer changes the modification time before the bytes it writes can
    // be read, so a block read from a newer version shows here, before it is
    // written anywhere.
    refuse_changed_input(input.fd, input.path, input.opened);
    if (count < wanted)
        report_input_changed(input.path);
    // At the measured end the file must end too.
    std::uint8_t more;
    // One byte is asked for past the end: getting it means the file grew. It lands in a local, not
    // in the caller's buffer.
    if (input.left == 0 && read_or_terminate(input.fd, input.path, &more, 1) != 0)
        report_input_changed(input.path);
    return zero_fill(into, count);
}

std::size_t read_block_at(int fd, const char* path, std::int64_t offset, std::uint8_t* into)
{
    auto n = static_cast<std::size_t>(cipher_state.block_size);
    return zero_fill(into, read_at_or_terminate(fd, path, into, n, offset));
}

void transform_for_run(char mode, std::uint8_t* blocks, std::size_t count)
{
    // Every mode other than 'c' deciphers.
    if (mode == 'c')
        encrypt_blocks(blocks, count);
    else
        decrypt_blocks(blocks, count);
}
