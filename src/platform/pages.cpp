// The large buffers of the cipher and of a run are static and so start
// without pages: each first touch of one costs a fault, and a run at
// block size 1024 would take a thousand of them. Asked for at once, they
// cost a fraction.
#include "platform.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The bytes from `start` that the pages asked for hold: at least `bytes`.
std::size_t populate_whole_pages(void* start, std::size_t bytes)
{
#if defined(MADV_POPULATE_WRITE)
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    auto from = reinterpret_cast<std::uintptr_t>(start);
    // The pages at either end too, which the buffer shares with its
    // neighbours: the caller writes there all the same, asking costs less
    // than a fault, and what the neighbours hold stays as it is.
    auto first = from / page * page, end = (from + bytes + page - 1) / page * page;
    // Only a hint: a kernel older than 5.14 says EINVAL, and the pages then
    // come one fault at a time, as before.
    if (bytes > 0 && madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) == 0)
        return end - from;
#else
    (void)start;
#endif
    return bytes;
}

} // namespace

void ask_huge_pages(void* start, std::size_t bytes)
{
#if defined(MADV_HUGEPAGE)
    auto from = reinterpret_cast<std::uintptr_t>(start);
    auto first = from / huge_page_bytes * huge_page_bytes;
    auto end = (from + bytes + huge_page_bytes - 1) / huge_page_bytes * huge_page_bytes;
    // Only a hint: a kernel without them says EINVAL, and the pages stay small.
    if (bytes > 0)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)start;
    (void)bytes;
#endif
}

void populate_pages(void* start, std::size_t bytes) { populate_whole_pages(start, bytes); }

// A span up to the end of its last page is present already: the next chunk,
// a few bytes longer than the first, asks for nothing.
void populate_pages(void* start, std::size_t bytes, std::size_t& present)
{
    if (present >= bytes)
        return;
    present = populate_whole_pages(start, bytes);
}
