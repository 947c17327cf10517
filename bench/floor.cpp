// The floor of any program that moves a file through user space: read()
// 256 KiB, write() it back, nothing else. The benchmark's yardstick.
//   floor INPUT OUTPUT
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: floor INPUT OUTPUT\n");
        return 2;
    }
    int in = open(argv[1], O_RDONLY);
    int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) {
        std::perror("open");
        return 1;
    }
    static char buffer[1 << 18];
    for (;;) {
        ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0) {
            std::perror("read");
            return 1;
        }
        if (got == 0)
            break;
        for (ssize_t put = 0; put < got;) {
            ssize_t wrote = write(out, buffer + put, static_cast<size_t>(got - put));
            if (wrote <= 0) {
                std::perror("write");
                return 1;
            }
            put += wrote;
        }
    }
    return close(out) == 0 ? 0 : 1;
}
