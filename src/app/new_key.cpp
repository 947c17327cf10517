#include "new_key.h"

#include "../cipher/block_cipher.h"
#include "failure.h"
#include "file_access.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <unistd.h>

namespace {

// At block size 3 five draws in six are refused; a thousand refused in a
// row would mean the check itself is broken.
constexpr int most_draws = 1000;

void draw_random_bytes_or_terminate(std::uint8_t* bytes, std::size_t count)
{
    while (count > 0) {
        ssize_t got = getrandom(bytes, count, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            terminate_on_first_line("Random bytes could not be had from the system (%s)", system_reason(errno));
        bytes += got;
        count -= static_cast<std::size_t>(got);
    }
}

// A key that enciphering takes without a refusal or a warning.
bool acceptable_key(const std::uint8_t* key, int size)
{
    schedule_key(key, size);
    return judge_key().verdict == key_verdict::fine;
}

// Removes what this process created at the path, and nothing else put
// there since.
[[noreturn]] void terminate_keeping_nothing(const open_file& file, int error)
{
    if (path_leads_to(file))
        unlink(file.path);
    terminate_on_first_line("The key file %s could not be written (%s); nothing was kept", file.path,
                            system_reason(error));
}

open_file create_key_file_or_terminate(const char* path)
{
    int fd = open_path(path, O_WRONLY | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd < 0 && errno == EEXIST)
        terminate_on_first_line("The file %s exists already: a new key is never written over a file", path);
    if (fd < 0)
        terminate_on_first_line("The key file %s could not be created (%s)", path, system_reason(errno));
    open_file file = take_opened_or_terminate(fd, path);
    // The umask may have taken more away, never added: the owner must be
    // able to read it, and no one else.
    if (fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        terminate_keeping_nothing(file, errno);
    return file;
}

// The key is kept once its bytes and its name in the folder are on disk:
// files enciphered with it may outlive a crash that the key did not.
void keep_on_disk_or_terminate(open_file& file)
{
    if (fsync(file.fd) != 0)
        terminate_keeping_nothing(file, errno);
    if (close(file.fd) != 0)
        terminate_keeping_nothing(file, errno);
    file.fd = -1;
    std::string folder(file.path);
    auto slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    int folder_fd = open_path(folder.c_str(), O_RDONLY | O_DIRECTORY);
    // A folder that cannot be synced (some file systems refuse) keeps the
    // name as well as it keeps any other.
    if (folder_fd >= 0) {
        fsync(folder_fd);
        close(folder_fd);
    }
}

} // namespace

void make_new_key_or_terminate(const char* path, int size)
{
    std::uint8_t key[max_block_size];
    auto count = static_cast<std::size_t>(size);
    int draws = 0;
    do {
        if (++draws > most_draws)
            terminate_on_first_line("No key of %d bytes that hides the data was drawn in %d tries", size, most_draws);
        draw_random_bytes_or_terminate(key, count);
    } while (!acceptable_key(key, size));
    open_file file = create_key_file_or_terminate(path);
    if (int error = write_fully(file, key, count))
        terminate_keeping_nothing(file, error);
    keep_on_disk_or_terminate(file);
    explicit_bzero(key, sizeof key);
    std::printf("The key file %s holds %d random bytes: block size %d, readable by its owner alone\n", path, size,
                size);
}
