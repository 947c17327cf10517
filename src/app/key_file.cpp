#include "../cipher/cipher.h"
#include "run_cipher.h"

bool load_key(const char* key_path)
{
    std::int64_t size = file_size(key_path);
    if (size <= 0)
        return false;
    auto n = static_cast<std::size_t>(block_size_for_key_size(size));
    std::uint8_t key_start[max_block_size];
    std::FILE* key = open_or_terminate(key_path, "rb");
    std::size_t count = read_or_terminate(key, key_path, key_start, n);
    std::fclose(key);
    // The size was just measured; a shorter read means the file changed under us.
    if (count < n)
        terminate_run("\nThe key file ", key_path, " changed while it was read; The process will terminate\n");
    schedule_key(key_start, size);
    return true;
}
