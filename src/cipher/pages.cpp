// The large buffers of the cipher and of a run are static and so start
// without pages: each first touch of one costs a fault, several
// microseconds on a virtual machine, and a run at block size 1024 would
// take a thousand of them. Asked for at once, they cost a fraction.
#include "block_cipher.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

void populate_pages(void* start, std::size_t bytes)
{
#if defined(MADV_POPULATE_WRITE)
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    auto from = reinterpret_cast<std::uintptr_t>(start);
    auto first = (from + page - 1) / page * page, end = (from + bytes) / page * page;
    // Only a hint: a kernel older than 5.14 says EINVAL, and the pages then
    // come one fault at a time, as before.
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)start, (void)bytes;
#endif
}

void populate_pages(void* start, std::size_t bytes, std::size_t& present)
{
    if (present >= bytes)
        return;
    populate_pages(start, bytes);
    present = bytes;
}
