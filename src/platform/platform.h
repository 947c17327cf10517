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
