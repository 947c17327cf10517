#include "run_cipher.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

// Every failure leaves through here: one message on standard output naming
// the file, status 1, and never a completion message. Streams still open are
// flushed by exit, so whatever was written stays written.
void terminate_run(const char* message_start, const char* path, const char* message_end)
{
    std::printf("%s%s%s", message_start, path, message_end);
    std::exit(1);
}

void report_missing_file(const char* path)
{
    terminate_run("\nThe file ", path, " does not exist or not accessible; The process will terminate\n");
}

[[noreturn]] static void report_failure(const char* what, const char* path, int error)
{
    std::printf("\nThe file %s could not be %s (%s); The process will terminate\n", path, what, std::strerror(error));
    std::exit(1);
}

void report_read_error(const char* path, int error) { report_failure("read", path, error); }

void report_write_error(const char* path, int error) { report_failure("written", path, error); }

std::FILE* open_or_terminate(const char* path, const char* open_mode)
{
    std::FILE* stream = std::fopen(path, open_mode);
    if (stream == nullptr)
        report_missing_file(path);
    return stream;
}

// A directory opens for reading but holds no bytes to read; it is reported
// as the read error it would be, before anything else is done with it.
static void refuse_directory(std::FILE* stream, const char* path)
{
    struct stat info = {};
    if (fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode))
        report_read_error(path, EISDIR);
}

std::int64_t file_size(const char* path)
{
    std::FILE* stream = open_or_terminate(path, "rb");
    refuse_directory(stream, path);
    std::int64_t size = -1;
    if (fseeko(stream, 0, SEEK_SET) == 0 && fseeko(stream, 0, SEEK_END) == 0)
        size = ftello(stream);
    std::fclose(stream);
    return size;
}

// fread stops short only at the end of the file or on an error; an error
// ends the run, so a persistent one can never loop.
std::size_t read_or_terminate(std::FILE* stream, const char* path, void* into, std::size_t bytes)
{
    std::size_t count = std::fread(into, 1, bytes, stream);
    if (count < bytes && std::ferror(stream))
        report_read_error(path, errno);
    return count;
}

void write_or_terminate(std::FILE* stream, const char* path, const void* from, std::size_t bytes)
{
    if (std::fwrite(from, 1, bytes, stream) != bytes)
        report_write_error(path, errno);
}

void close_or_terminate(std::FILE* stream, const char* path)
{
    if (std::fclose(stream) != 0)
        report_write_error(path, errno);
}

void seek_or_terminate(std::FILE* stream, const char* path, std::int64_t offset)
{
    if (fseeko(stream, offset, SEEK_SET) != 0)
        report_read_error(path, errno);
}

// Same device and inode: catches ./in, hard links and symbolic links alike.
void refuse_same_file(const char* output_path, const char* other_path, const char* role)
{
    struct stat output = {}, other = {};
    if (stat(output_path, &output) != 0 || stat(other_path, &other) != 0)
        return;
    if (output.st_dev == other.st_dev && output.st_ino == other.st_ino) {
        std::printf("\nThe output file %s is the same file as the %s file %s; The process will terminate\n",
                    output_path, role, other_path);
        std::exit(1);
    }
}
