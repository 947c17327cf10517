#include "run_limits.h"

#include "failure.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>

namespace {

// Several times the deepest that a run or --new-key reaches, on the main
// thread and on the workers, whose stacks are as large as this limit; the
// arguments and the environment take room at its top as well.
constexpr rlim_t stack_needed = 128 << 10;
// The input, the output and the key file read again while both are open;
// --new-key holds its file and its folder.
constexpr int descriptors_needed = 3;

void refuse_if_stack_too_small()
{
    rlimit stack = {};
    if (getrlimit(RLIMIT_STACK, &stack) != 0 || stack.rlim_cur == RLIM_INFINITY || stack.rlim_cur >= stack_needed)
        return;
    terminate_on_first_line("The limit on the stack's size (ulimit -s) is %llu KiB, and a run needs %llu KiB; "
                            "nothing was changed",
                            static_cast<unsigned long long>(stack.rlim_cur >> 10),
                            static_cast<unsigned long long>(stack_needed >> 10));
}

// A file opened takes the lowest descriptor free, and fails past the limit:
// what counts is how many below it are free, whatever is open above.
void refuse_if_too_few_descriptors()
{
    rlimit files = {};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0)
        return;
    int free = 0;
    for (rlim_t fd = 0; fd < files.rlim_cur && free < descriptors_needed; fd++)
        free += fcntl(static_cast<int>(fd), F_GETFD) == -1 && errno == EBADF;
    if (free >= descriptors_needed)
        return;
    terminate_on_first_line("The limit on open files (ulimit -n) is %llu, which leaves %d free, and a run needs %d; "
                            "nothing was changed",
                            static_cast<unsigned long long>(files.rlim_cur), free, descriptors_needed);
}

} // namespace

void refuse_if_limits_too_low()
{
    refuse_if_stack_too_small();
    refuse_if_too_few_descriptors();
}
