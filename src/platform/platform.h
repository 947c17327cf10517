// What the cipher and the run ask of the machine they run on: the cores this
// process may use, and pages made present before their first touch.
#pragma once

#include <cstddef>

// The cores this process may run on (its affinity mask: taskset and cpusets
// count), at least 1, counted once.
int usable_cores();

// Makes every page that [start, start + bytes) lies on present at once, so
// that their first touches take no faults; nothing else changes. Writable
// memory that this process owns only, and so are the pages at either end.
void populate_pages(void* start, std::size_t bytes);
// The same for a buffer used further and further: `present` counts the
// bytes from its start that are present already, and only a longer span is
// asked for.
void populate_pages(void* start, std::size_t bytes, std::size_t& present);

// Huge pages of 2 MiB, where the system has them.
constexpr std::size_t huge_page_bytes = std::size_t{1} << 21;

// Asks that the huge pages that [start, start + bytes) lies on be huge pages
// from their first touch on: a hint, which the system may ignore, and which
// never changes what any byte holds, the neighbours' in those pages among
// them. It must come before the first touch of any of them, a read too
// (which maps a page of zeros): a page table made for small pages keeps
// them small. One fault then zeroes 2 MiB, where each 4 KiB page takes a
// fault of its own, and on some virtual machines a trap to the host besides:
// it pays for buffers of which a run uses a few hundred KiB or more.
void ask_huge_pages(void* start, std::size_t bytes);
