#include "output_file.h"

#include "failure.h"
#include "file_access.h"
#include "key_file.h"

#include <cerrno>
#include <cstring>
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

// The output may be none of the files the run reads or prints to, nor a
// terminal, where the ciphertext would be shown as it is written. Any other
// character device (/dev/null) holds nothing that the messages could spoil.
void refuse_files_in_use(const struct stat& output, int fd, const char* output_path, const run_files& files)
{
    if (files.input)
        refuse_same_file(output, output_path, *files.input, "input", files.input_path);
    refuse_same_file(output, output_path, loaded_key_file(), "key", files.key_path);
    bool terminal = fd >= 0 && isatty(fd);
    struct stat standard_output = {};
    if ((!S_ISCHR(output.st_mode) || terminal) && fstat(1, &standard_output) == 0 && same_file(output, standard_output))
        terminate_run("\nThe output file %s is the program's standard output, where its messages go; The process "
                      "will terminate\n",
                      output_path);
    if (terminal)
        terminate_run("\nThe output file %s is a terminal, where the result would be shown instead of kept; The "
                      "process will terminate\n",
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
    refuse_files_in_use(output.info, fd, output_path, files);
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
    if (fd < 0 && errno == ENOENT) {
        output.dangling = lstat(output_path, &named) == 0 && S_ISLNK(named.st_mode);
        return output;
    }
    output.exists = true;
    if (fd >= 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        take_descriptor(output, fd, output_path, files);
        output.asks = S_ISREG(output.info.st_mode);
        output.readable = !fifo;
        return output;
    }
    // Not writable: a directory, a file that can only be read, or one that
    // can only be written. Each regular file holds what the user had, and is
    // asked about.
    int probe = open_file(output_path, O_RDONLY | O_NONBLOCK);
    if (probe < 0) {
        fd = open_file(output_path, O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            take_descriptor(output, fd, output_path, files);
            output.asks = S_ISREG(output.info.st_mode);
        }
        return output;
    }
    output.info = stat_or_terminate(probe, output_path);
    refuse_files_in_use(output.info, probe, output_path, files);
    close(probe);
    output.asks = S_ISREG(output.info.st_mode) || S_ISDIR(output.info.st_mode);
    output.readable = true;
    return output;
}

bool make_output_writable(output_file& output, const char* output_path, const run_files& files)
{
    if (output.fd >= 0)
        return true;
    if (output.exists)
        report_missing_file(output_path);
    // Read and write for the owner, so that a run stopped part way can be
    // resumed; otherwise what the input's descriptor allows, whatever kind
    // of file it is (a pipe's is 0600).
    const struct stat* input = files.input;
    mode_t mode = input ? (input->st_mode & 0777) | S_IRUSR | S_IWUSR : 0666;
    // Created exclusively, so that a file that appeared since the probe is
    // never taken for ours. A symbolic link to nothing yet cannot be created
    // through that way; its target is created, and taken only while empty.
    int fd = open_file(output_path, O_WRONLY | O_CREAT | (output.dangling ? 0 : O_EXCL), mode);
    if (fd < 0 && errno == EEXIST)
        return false;
    if (fd < 0)
        report_missing_file(output_path);
    take_descriptor(output, fd, output_path, files);
    if (output.dangling && S_ISREG(output.info.st_mode) && output.info.st_size > 0) {
        close(fd);
        output.fd = -1;
        return false;
    }
    return true;
}

void refuse_replaced_output(const output_file& output, const char* output_path)
{
    struct stat now = {};
    if (stat(output_path, &now) != 0 || !same_file(now, output.info))
        terminate_run("\nThe output file %s was replaced or removed while the question waited; nothing was "
                      "written; The process will terminate\n",
                      output_path);
}

void narrow_output_mode(const output_file& output, const char* output_path, const run_files& files)
{
    if (!S_ISREG(output.info.st_mode) || !files.input)
        return;
    mode_t allowed = (files.input->st_mode & 0777) | S_IRUSR | S_IWUSR;
    mode_t now = output.info.st_mode & 0777;
    if ((now & ~allowed) == 0)
        return;
    if (fchmod(output.fd, now & allowed) != 0)
        terminate_run("\nThe output file %s may be read by more users than the input file %s, and its permissions "
                      "cannot be narrowed (%s); nothing was written; The process will terminate\n",
                      output_path, files.input_path, std::strerror(errno));
}

// Measured now, since bytes may have come while the question waited. A file
// that holds nothing (one just created) is left alone: truncating it would
// still make the file system write it all back at its close.
void empty_output(const output_file& output, const char* output_path)
{
    if (!S_ISREG(output.info.st_mode) || stat_or_terminate(output.fd, output_path).st_size == 0)
        return;
    if (ftruncate(output.fd, 0) != 0)
        report_write_error(output_path, errno);
}

void refuse_lost_output(const output_file& output, const char* output_path)
{
    struct stat now = {};
    if (stat(output_path, &now) != 0 || !same_file(now, output.info))
        terminate_run("\nThe output file %s was replaced or removed while it was written; its result is lost; The "
                      "process will terminate\n",
                      output_path);
}
