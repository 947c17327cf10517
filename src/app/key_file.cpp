#include "key_file.h"

#include "../cipher/block_cipher.h"
#include "failure.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct key_file_reading {
    std::int64_t size; // measured on its descriptor: -1 where it has none
    std::uint8_t start[max_block_size];
};

[[noreturn]] void refuse_changed_key(const char* key_path)
{
    terminate_run("The key file %s changed while it was read", key_path);
}

// The key file's size and its first block-size bytes, through one
// descriptor; false when it is empty or cannot be measured.
bool read_key_file_or_terminate(open_file& key, key_file_reading& reading)
{
    // Opened without waiting: a FIFO would hold the run here for a writer.
    // Only a regular file has a size to take the block size from.
    const char* path = key.path;
    key = open_or_terminate(path, O_RDONLY | O_NONBLOCK);
    if (S_ISDIR(key.opened.st_mode))
        terminate_read_error(key.path, EISDIR);
    reading.size = key.size_known ? key.opened.st_size : -1;
    bool measured = reading.size > 0;
    std::size_t count = 0, n = 0;
    if (measured) {
        n = static_cast<std::size_t>(block_size_for_key_size(reading.size));
        count = read_at_or_terminate(key, reading.start, n, 0);
    }
    close(key.fd);
    key.fd = -1;
    // The size was just measured; a shorter read means the file changed under us.
    if (count < n)
        refuse_changed_key(key.path);
    return measured;
}

} // namespace

void load_key_or_terminate(open_file& key)
{
    key_file_reading reading;
    if (!read_key_file_or_terminate(key, reading))
        terminate_run("The key file %s is empty or its size cannot be determined", key.path);
    schedule_key(reading.start, reading.size);
}

void load_key_again_or_refuse(open_file& key)
{
    std::int64_t loaded_size = key.opened.st_size;
    key_file_reading reading;
    bool same = read_key_file_or_terminate(key, reading) && reading.size == loaded_size && loaded_key_is(reading.start);
    if (!same)
        refuse_changed_key(key.path);
}
