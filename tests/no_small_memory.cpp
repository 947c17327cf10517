// Preloaded into the program by a test: every request for less than a KiB
// of heap fails, as when memory has run out. The program's large buffers
// are static, and the C library's own (the emergency pool for exceptions,
// the buffer of standard output) are larger, so only the small requests
// made to start a thread are refused.
#include <cstddef>

extern "C" void* __libc_malloc(std::size_t size);

extern "C" void* malloc(std::size_t size) { return size < 1024 ? nullptr : __libc_malloc(size); }
