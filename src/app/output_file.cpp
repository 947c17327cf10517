#include "output_file.h"

#include "failure.h"
#include "file_access.h"
#include "key_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

void refuse_same_file(const struct stat& output, const char* output_path, const struct stat& other, const char* role,
                      const char* other_path)
{
    if (same_file(output, other))
        terminate_run("\nThe output file %s is the same file as the %s file %s; The process will terminate\n",
                      output_path, role, other_path);
}

// The output may be none of the files the run reads or prints to. A
// character device (a terminal, /dev/null) holds nothing that the messages
// could spoil.
void refuse_files_in_use(const struct stat& output, const char* output_path, const run_files& files)
{
    if (files.input)
        refuse_same_file(output, output_path, *files.input, "input", files.input_path);
    refuse_same_file(output, output_path, loaded_key_file(), "key", files.key_path);
    struct stat standard_output = {};
    if (!S_ISCHR(output.st_mode) && fstat(1, &standard_output) == 0 && same_file(output, standard_output))
        terminate_run("\nThe output file %s is the program's standard output, where its messages go; The process "
                      "will terminate\n",
                      output_path);
}

// Two runs on one output would interleave their blocks; the second one
// leaves before it changes anything. The lock goes with the descriptor.
void lock_output(const output_file& output, const char* output_path)
{
    if (!S_ISREG(output.info.st_mode))
        return;
    while (flock(output.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            terminate_run("\nThe output file %s is being written by another run; nothing was changed; The process "
                          "will terminate\n",
                          output_path);
        if (errno != EINTR)
            return; // a file system without locks: nothing to hold
    }
}

void take_descriptor(output_file& output, int fd, const char* output_path, const run_files& files)
{
    output.fd = fd;
    output.info = stat_or_terminate(fd, output_path);
    refuse_files_in_use(output.info, output_path, files);
    lock_output(output, output_path);
}

} // namespace

output_file open_existing_output(const char* output_path, const run_files& files)
{
    output_file output = {};
    output.fd = -1;
    // A FIFO is opened for writing alone, waiting for its reader: opened for
    // reading as well, even for a moment, it would show a reader that came
    // first an end of file. Anything else is opened without blocking.
    struct stat named = {};
    bool fifo = stat(output_path, &named) == 0 && S_ISFIFO(named.st_mode);
    int fd = open_file(output_path, fifo ? O_WRONLY : O_RDWR | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT)
        return output;
    output.exists = true;
    if (fd >= 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        take_descriptor(output, fd, output_path, files);
        output.asks = S_ISREG(output.info.st_mode);
        return output;
    }
    // Not writable: a directory, a file that can only be read, or one that
    // can only be written, which is not asked about.
    int probe = open_file(output_path, O_RDONLY | O_NONBLOCK);
    if (probe < 0) {
        fd = open_file(output_path, O_WRONLY);
        if (fd >= 0)
            take_descriptor(output, fd, output_path, files);
        return output;
    }
    output.info = stat_or_terminate(probe, output_path);
    close(probe);
    refuse_files_in_use(output.info, output_path, files);
    output.asks = S_ISREG(output.info.st_mode) || S_ISDIR(output.info.st_mode);
    return output;
}

void make_output_writable(output_file& output, const char* output_path, const run_files& files)
{
    if (output.fd >= 0)
        return;
    if (output.exists)
        report_missing_file(output_path);
    // Read and write for the owner, so that a run stopped part way can be resumed.
    const struct stat* input = files.input;
    mode_t mode = input && S_ISREG(input->st_mode) ? (input->st_mode & 0777) | S_IRUSR | S_IWUSR : 0666;
    int fd = open_file(output_path, O_WRONLY | O_CREAT, mode);
    if (fd < 0)
        report_missing_file(output_path);
    take_descriptor(output, fd, output_path, files);
}

void refuse_replaced_output(const output_file& output, const char* output_path)
{
    struct stat now = {};
    if (stat(output_path, &now) != 0 || !same_file(now, output.info))
        terminate_run("\nThe output file %s was replaced or removed while the question waited; nothing was "
                      "written; The process will terminate\n",
                      output_path);
}

void empty_output(const output_file& output, const char* output_path)
{
    if (S_ISREG(output.info.st_mode) && ftruncate(output.fd, 0) != 0)
        report_write_error(output_path, errno);
}
