#include "key_file.h"

#include "../cipher/cipher.h"
#include "failure.h"
#include "file_access.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct key_file_reading {
    struct stat info;
    std::int64_t size; // measured by seeking to its end: -1 where that fails
    std::uint8_t start[max_block_size];
};

struct stat key_info = {};
std::int64_t key_size = 0;

[[noreturn]] void report_key_changed(const char* key_path)
{
    terminate_run("\nThe key file %s changed while it was read; The process will terminate\n", key_path);
}

// The key file's size and its first block-size bytes, through one
// descriptor; false when it is empty or cannot be measured.
bool read_key_file(const char* key_path, key_file_reading& reading)
{
    // Opened without waiting: a FIFO would hold the run here for a writer.
    // Only a regular file has a size to take the block size from.
    int fd = open_or_terminate(key_path, O_RDONLY | O_NONBLOCK);
    reading.info = stat_or_terminate(fd, key_path);
    if (S_ISDIR(reading.info.st_mode))
        report_read_error(key_path, EISDIR);
    reading.size = S_ISREG(reading.info.st_mode) ? lseek(fd, 0, SEEK_END) : -1;
    if (reading.size <= 0) {
        close(fd);
        return false;
    }
    auto n = static_cast<std::size_t>(block_size_for_key_size(reading.size));
    std::size_t count = read_at_or_terminate(fd, key_path, reading.start, n, 0);
    close(fd);
    // The size was just measured; a shorter read means the file changed under us.
    if (count < n)
        report_key_changed(key_path);
    return true;
}

} // namespace

bool load_key(const char* key_path)
{
    key_file_reading reading;
    if (!read_key_file(key_path, reading))
        return false;
    schedule_key(reading.start, reading.size);
    key_info = reading.info;
    key_size = reading.size;
    return true;
}

void load_key_again(const char* key_path)
{
    key_file_reading reading;
    bool same =
        read_key_file(key_path, reading) && reading.size == key_size &&
        std::memcmp(reading.start, cipher_state.key_bytes, static_cast<std::size_t>(cipher_state.block_size)) == 0;
    if (!same)
        report_key_changed(key_path);
    key_info = reading.info;
}

const struct stat& loaded_key_file() { return key_info; }
