#include "output_file.h"

#include "failure.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A user as the system names them, or by number where it has no name.
struct user_words {
    char number[24];
    const char* name;
};

user_words name_user(uid_t uid)
{
    user_words words = {};
    std::snprintf(words.number, sizeof words.number, "%u", static_cast<unsigned>(uid));
    const passwd* entry = getpwuid(uid);
    words.name = entry != nullptr && entry->pw_name != nullptr ? entry->pw_name : words.number;
    return words;
}

bool belongs_to_another(const struct stat& file) { return file.st_uid != geteuid() && file.st_uid != 0; }

// The folder that holds `path`'s last name, into `folder`.
void folder_of(const char* path, char (&folder)[PATH_MAX])
{
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr)
        std::snprintf(folder, sizeof folder, ".");
    else
        std::snprintf(folder, sizeof folder, "%.*s", static_cast<int>(slash == path ? 1 : slash - path), path);
}

// Where the output's name leads, link by link as the system follows it at
// the last name: a symbolic link that belongs to another user than the
// runner or root leads wherever that user likes (/dev/null, their own FIFO),
// and is refused, whatever folder it is in. `folder` gets the folder of the
// name the links end at, where the file stands or would be created.
void refuse_links_of_others(const char* output_path, char (&folder)[PATH_MAX])
{
    char at[PATH_MAX], target[PATH_MAX];
    // A longer name is not opened by the system either.
    if (std::snprintf(at, sizeof at, "%s", output_path) >= static_cast<int>(sizeof at))
        return folder_of(output_path, folder);
    struct stat link = {};
    for (int hops = 0; hops < 40 && lstat(at, &link) == 0 && S_ISLNK(link.st_mode); hops++) {
        if (belongs_to_another(link)) {
            user_words owner = name_user(link.st_uid);
            if (hops == 0)
                terminate_run("The output file %s is a symbolic link that belongs to user %s, who decides where it "
                              "leads; nothing was changed",
                              output_path, owner.name);
            terminate_run("The output file %s leads through the symbolic link %s, which belongs to user %s, who "
                          "decides where it leads; nothing was changed",
                          output_path, at, owner.name);
        }
        ssize_t length = readlink(at, target, sizeof target - 1);
        if (length < 0)
            break;
        target[length] = '\0';
        folder_of(at, folder);
        int written = target[0] == '/' ? std::snprintf(at, sizeof at, "%s", target)
                                       : std::snprintf(at, sizeof at, "%s/%s", folder, target);
        if (written < 0 || written >= static_cast<int>(sizeof at))
            break;
    }
    folder_of(at, folder);
}

// An existing output that belongs to another user, in a folder that others
// can write (by its bits for the group or for everyone, sticky or not), may
// have been put there to receive the result: a FIFO that user reads, a file
// of theirs that keeps what is written. The runner's own files are written
// as they are, and root's: the device nodes of the system, such as
// /dev/null, which only root can make. Checked on the name before anything
// is opened (a FIFO would wait there for its reader), and again on the
// descriptor.
void refuse_if_planted(const char* output_path, const struct stat& file, const char* folder)
{
    struct stat holder = {};
    if (!belongs_to_another(file) || (stat(folder, &holder) == 0 && (holder.st_mode & (S_IWGRP | S_IWOTH)) == 0))
        return;
    terminate_run("The output file %s belongs to user %s, in a folder that others can write: it may have been put "
                  "there to receive the result; nothing was changed",
                  output_path, name_user(file.st_uid).name);
}

// What the user had and the question is asked about: a regular file, or a
// block device, which holds data as a file does. A FIFO or a character
// device is written as it comes.
bool holds_data(const struct stat& file) { return S_ISREG(file.st_mode) || S_ISBLK(file.st_mode); }

void refuse_if_same_file(const open_file& output, const open_file& other, const char* role)
{
    if (one_file(output, other))
        terminate_run("The output file %s is the same file as the %s file %s", output.path, role, other.path);
}

// Standard error gets the copies of failures and the note of a run stopped
// by a signal, which would land inside the result; so would the copy of
// this refusal, which is not written. A terminal is refused as one.
void refuse_if_standard_error(const open_file& output)
{
    struct stat standard_error = {};
    if (S_ISCHR(output.opened.st_mode) || fstat(2, &standard_error) != 0 || !same_file(output.opened, standard_error))
        return;
    close_standard_error_to_words();
    terminate_run("The output file %s is the program's standard error, where its failures and notes go", output.path);
}

// The output may be none of the files the run reads or prints to, nor a
// terminal, where the ciphertext would be shown as it is written. Any other
// character device (/dev/null) holds nothing that the messages could spoil.
void refuse_if_in_use(const open_file& output, const run_files& files)
{
    if (files.input.fd >= 0)
        refuse_if_same_file(output, files.input, "input");
    refuse_if_same_file(output, files.key, "key");
    bool terminal = isatty(output.fd);
    struct stat standard_output = {};
    if ((!S_ISCHR(output.opened.st_mode) || terminal) && fstat(1, &standard_output) == 0 &&
        same_file(output.opened, standard_output))
        terminate_run("The output file %s is the program's standard output, where its messages go", output.path);
    refuse_if_standard_error(output);
    if (terminal)
        terminate_run("The output file %s is a terminal, where the result would be shown instead of kept", output.path);
}

// Two runs on one output would interleave their blocks; the second one
// leaves before it changes anything. The lock goes with the descriptor, and
// is held from the question on: the first run may still be asking, so the
// words say only that the output is in use.
void lock_output_or_refuse(const open_file& output)
{
    if (!S_ISREG(output.opened.st_mode))
        return;
    while (flock(output.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            terminate_run("The output file %s is in use by another run; nothing was changed", output.path);
        if (errno != EINTR)
            return; // a file system without locks: nothing to hold
    }
}

// The permission bits an output may have: what the input's descriptor
// allows, whatever kind of file it is (a pipe's is 0600), and read and write
// for its owner so that it can be resumed. The group's and everyone else's
// only where the output's group is the input's: a folder whose set-group-ID
// bit hands new files its own group would otherwise open the result to a
// group that could not read the input.
mode_t allowed_mode(const struct stat& output, const open_file& input)
{
    mode_t allowed = (input.opened.st_mode & 0777) | S_IRUSR | S_IWUSR;
    return output.st_gid == input.opened.st_gid ? allowed : allowed & S_IRWXU;
}

// What the umask takes away, read back at once; no other thread runs yet.
mode_t current_umask()
{
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// A new output is created for its owner alone and given the rest of its
// bits once its group is known: created with them, it would be open for a
// moment to a group that may not be the input's, and a descriptor opened in
// that moment keeps what it was allowed. Only a file of ours is widened; one
// that cannot be stays its owner's alone, which gives away nothing.
void widen_new_output(open_file& output, const run_files& files)
{
    if (!S_ISREG(output.opened.st_mode) || output.opened.st_uid != geteuid())
        return;
    mode_t wanted = allowed_mode(output.opened, files.input) & ~current_umask();
    mode_t now = output.opened.st_mode & 0777;
    if ((now & ~wanted) == 0 && now != wanted && fchmod(output.fd, wanted) == 0)
        output.opened.st_mode = (output.opened.st_mode & ~mode_t{0777}) | wanted;
}

void take_descriptor_or_refuse(output_file& output, int fd, const char* output_path, const run_files& files)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    output.file = take_opened_or_terminate(fd, output_path);
    refuse_if_in_use(output.file, files);
    lock_output_or_refuse(output.file);
}

} // namespace

output_file open_existing_output_or_refuse(const char* output_path, const run_files& files)
{
    output_file output = {};
    output.file = {-1, output_path, {}, false, false};
    char folder[PATH_MAX];
    refuse_links_of_others(output_path, folder);
    // A FIFO is opened for writing alone, waiting for its reader: opened for
    // reading as well, even for a moment, it would show a reader that came
    // first an end of file. Anything else is opened without blocking.
    struct stat named = {};
    bool seen = stat(output_path, &named) == 0;
    if (seen)
        refuse_if_planted(output_path, named, folder);
    bool fifo = seen && S_ISFIFO(named.st_mode);
    int fd = open_path(output_path, fifo ? O_WRONLY : O_RDWR | O_NONBLOCK);
    output.open_error = errno;
    if (fd < 0 && errno == ENOENT) {
        // Created through, the file would appear in the folder the link
        // names, with what the link's owner chose, as cp refuses to do.
        if (lstat(output_path, &named) == 0 && S_ISLNK(named.st_mode))
            terminate_run("The output file %s is a symbolic link to a file that does not exist; no file is created "
                          "through it",
                          output_path);
        return output;
    }
    output.exists = true;
    if (fd >= 0) {
        take_descriptor_or_refuse(output, fd, output_path, files);
        refuse_if_planted(output_path, output.file.opened, folder);
        output.asks = holds_data(output.file.opened);
        output.readable = !fifo;
        return output;
    }
    // Not writable: a directory, a file that can only be read, or one that
    // can only be written. Each regular file holds what the user had, and is
    // asked about; a directory is refused before the question, as an input
    // that is one is.
    int probe = open_path(output_path, O_RDONLY | O_NONBLOCK);
    if (probe < 0) {
        fd = open_path(output_path, O_WRONLY | O_NONBLOCK);
        output.open_error = errno;
        if (fd >= 0) {
            take_descriptor_or_refuse(output, fd, output_path, files);
            refuse_if_planted(output_path, output.file.opened, folder);
            output.asks = holds_data(output.file.opened);
        }
        return output;
    }
    open_file probed = take_opened_or_terminate(probe, output_path);
    refuse_if_planted(output_path, probed.opened, folder);
    if (S_ISDIR(probed.opened.st_mode))
        terminate_write_error(output_path, EISDIR);
    refuse_if_in_use(probed, files);
    close(probe);
    output.file.opened = probed.opened;
    output.asks = holds_data(probed.opened);
    output.readable = true;
    return output;
}

output_file standard_output_as_output_or_refuse(int fd, const run_files& files)
{
    output_file output = {};
    output.exists = true;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    output.file = take_opened_or_terminate(fd, "-");
    // What it held before the run is not the run's, and it is never resumed:
    // its size says nothing of what the run wrote.
    output.file.size_known = false;
    if (files.input.fd >= 0)
        refuse_if_same_file(output.file, files.input, "input");
    refuse_if_same_file(output.file, files.key, "key");
    if (isatty(fd))
        terminate_run("The output file - is a terminal, where the result would be shown instead of kept; send "
                      "standard output to a file or a pipe");
    lock_output_or_refuse(output.file);
    return output;
}

bool make_output_writable_or_terminate(output_file& output, const run_files& files)
{
    const char* path = output.file.path;
    if (output.file.fd >= 0)
        return true;
    struct stat standing = {};
    if (output.exists && stat(path, &standing) == 0)
        terminate_run("The output file %s exists and cannot be written (%s); nothing was changed", path,
                      system_reason(output.open_error));
    if (output.exists)
        terminate_open_error(path, output.open_error);
    // The owner's bits of what it may have; the rest once its group is known.
    mode_t mode = (files.input.opened.st_mode & S_IRWXU) | S_IRUSR | S_IWUSR;
    // Created exclusively, so that a file that appeared since the probe is
    // never taken for ours, nor a symbolic link followed.
    int fd = open_path(path, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0 && errno == EEXIST)
        return false;
    if (fd < 0)
        terminate_open_error(path, errno);
    take_descriptor_or_refuse(output, fd, path, files);
    widen_new_output(output.file, files);
    return true;
}

void refuse_if_output_replaced_while_asked(const output_file& output)
{
    if (!path_leads_to(output.file))
        terminate_run("The output file %s was replaced or removed while the question waited; nothing was written",
                      output.file.path);
}

void narrow_output_mode_or_terminate(const output_file& output, const run_files& files)
{
    if (!S_ISREG(output.file.opened.st_mode))
        return;
    mode_t allowed = allowed_mode(output.file.opened, files.input);
    mode_t now = output.file.opened.st_mode & 0777;
    if ((now & ~allowed) == 0)
        return;
    if (fchmod(output.file.fd, now & allowed) != 0)
        terminate_run("The output file %s may be read by more users than the input file %s, and its permissions cannot "
                      "be narrowed (%s); nothing was written",
                      output.file.path, files.input.path, system_reason(errno));
}

// Measured now, since bytes may have come while the question waited. A file
// that holds nothing (one just created) is left alone: truncating it would
// still make the file system write it all back at its close.
void empty_output_or_terminate(const output_file& output)
{
    if (!S_ISREG(output.file.opened.st_mode) || stat_or_terminate(output.file).st_size == 0)
        return;
    if (ftruncate(output.file.fd, 0) != 0)
        terminate_write_error(output.file.path, errno);
}

void refuse_if_output_replaced_while_written(const output_file& output)
{
    if (!path_leads_to(output.file))
        terminate_run("The output file %s was replaced or removed while it was written; its result is lost",
                      output.file.path);
}

void write_at_its_end_or_terminate(const output_file& output)
{
    if (!S_ISREG(output.file.opened.st_mode))
        return;
    int flags = fcntl(output.file.fd, F_GETFL);
    if (flags < 0 || fcntl(output.file.fd, F_SETFL, flags | O_APPEND) != 0)
        terminate_write_error(output.file.path, errno);
}

void refuse_if_output_resized(const open_file& output, std::int64_t size)
{
    if (output.size_known && stat_or_terminate(output).st_size != size)
        terminate_run("The output file %s was changed by another program while it was written", output.path);
}
