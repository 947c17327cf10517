// Preloaded into the program by a test: the moment the program creates a
// file, another one is put at its path first, as someone else could at that
// very instant. Only the first creation is raced.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using open_function = int (*)(const char*, int, ...);

int open_after_someone_else(const char* real_name, const char* path, int flags, mode_t mode)
{
    static bool raced = false;
    auto real = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, real_name));
    const char* theirs = std::getenv("TESSARINE_TEST_CREATED_FIRST");
    if ((flags & O_CREAT) && theirs && !raced) {
        raced = true;
        int fd = real(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            if (write(fd, theirs, std::strlen(theirs)) < 0)
                _exit(124);
            close(fd);
        }
    }
    return real(path, flags, mode);
}

mode_t mode_argument(int flags, va_list arguments)
{
    return (flags & O_CREAT) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_after_someone_else("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_after_someone_else("open64", path, flags, mode);
}
