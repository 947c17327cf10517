#include "test_support.h"

#include "launcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

bytes read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const bytes& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// One random block that comes out as more than a rearrangement of its own
// bytes proves a key mixes, and spares the full test at large block sizes.
bytes mixing_key(std::size_t size, std::uint32_t seed)
{
    for (;; seed++) {
        bytes key = random_bytes(size, seed);
        bytes block =
            random_bytes(static_cast<std::size_t>(reference_block_size(static_cast<std::int64_t>(size))), seed);
        bytes out = reference_file(key, block, true);
        std::sort(block.begin(), block.end());
        std::sort(out.begin(), out.end());
        if (block != out || !reference_only_moves_bytes(key))
            return key;
    }
}

static void read_some(started_run& run)
{
    char chunk[4096];
    ssize_t got = read(run.output, chunk, sizeof chunk);
    if (got <= 0)
        throw std::runtime_error("the program's output ended; it printed: " + run.printed);
    run.printed.append(chunk, static_cast<std::size_t>(got));
}

static std::string drain(int& fd)
{
    std::string text;
    char chunk[4096];
    ssize_t got;
    while (fd >= 0 && (got = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(got));
    if (fd >= 0)
        close(fd);
    fd = -1;
    return text;
}

// In a cross build the program is run under the emulator.
static const std::vector<const char*> launcher{TESSARINE_LAUNCHER};

void exec_tessarine(const fs::path& folder, const std::vector<std::string>& args)
{
    if (chdir(folder.c_str()) != 0)
        _exit(126);
    std::vector<char*> argv;
    for (const char* word : launcher)
        argv.push_back(const_cast<char*>(word));
    argv.push_back(const_cast<char*>(TESSARINE_PATH));
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

int exit_status(pid_t child)
{
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The first core of this process's affinity mask, alone.
static void keep_one_core()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        _exit(125);
    std::size_t first = 0;
    while (!CPU_ISSET(first, &set))
        first++;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0)
        _exit(125);
}

started_run start_tessarine(const std::vector<std::string>& args, const fs::path& folder, const start_options& options)
{
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe");
    // The smallest pipe fills after a few hundred progress updates.
    fcntl(out[1], F_SETPIPE_SZ, 4096);
    int file = -1;
    if (options.stdout_file && (file = open(options.stdout_file, O_WRONLY | O_CREAT | O_TRUNC, 0644)) < 0)
        throw std::runtime_error("cannot open the file for standard output");
    started_run run{};
    run.pid = fork();
    if (run.pid == 0) {
        dup2(in[0], 0), dup2(file >= 0 ? file : out[1], 1), dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], file})
            if (fd >= 0)
                close(fd);
        if (options.close_stdin)
            close(0);
        if (options.close_stdout)
            close(1);
        if (options.one_core)
            keep_one_core();
        exec_tessarine(folder, args);
    }
    close(in[0]), close(out[1]), close(err[1]);
    if (file >= 0)
        close(file);
    run.input = in[1], run.output = out[0], run.errors = err[0];
    return run;
}

void give(started_run& run, const std::string& text)
{
    if (write(run.input, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("the program's standard input is closed; it printed: " + run.printed +
                                 drain(run.output));
}

void read_until(started_run& run, const std::string& text)
{
    while (run.printed.find(text) == std::string::npos)
        read_some(run);
}

void hold_at_question(started_run& run) { read_until(run, question); }

static bool pipe_full(int read_end)
{
    int queued = 0;
    ioctl(read_end, FIONREAD, &queued);
    return queued >= fcntl(read_end, F_GETPIPE_SZ);
}

// What /proc/PID/syscall says of a process's main thread: the call it
// sleeps in and that call's first argument; nothing while it runs.
struct sleeping_call {
    bool asleep = false;
    long number = -1;
    unsigned long first = 0;
};

static sleeping_call sleeping_call_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    sleeping_call call;
    std::string first;
    if (in >> call.number >> first && call.number >= 0) {
        call.first = std::stoul(first, nullptr, 16);
        call.asleep = true;
    }
    return call;
}

// The number the kernel shows for write(2) in a process run as the program
// is. Under qemu's user mode that is the host's number, which no header of
// the target gives, so it is learnt from a child that does nothing but
// write to a pipe until the pipe is full and holds it.
static long write_call_number()
{
    static const long number = [] {
        int ends[2];
        if (pipe(ends) != 0)
            throw std::runtime_error("pipe");
        fcntl(ends[1], F_SETPIPE_SZ, 4096);
        pid_t writer = fork();
        if (writer == 0) {
            dup2(ends[1], 1);
            static const char fill[4096] = {};
            while (write(1, fill, sizeof fill) > 0) {
            }
            _exit(1);
        }
        close(ends[1]);
        long seen = -1;
        for (int waited = 0; waited < 20000 && seen < 0; waited++) {
            usleep(1000);
            sleeping_call call = sleeping_call_of(writer);
            if (pipe_full(ends[0]) && call.asleep && call.first == 1)
                seen = call.number;
        }
        kill(writer, SIGKILL);
        exit_status(writer);
        close(ends[0]);
        if (seen < 0)
            throw std::runtime_error("no write to a full pipe showed in /proc/PID/syscall within 20 s");
        return seen;
    }();
    return number;
}

// Held means its output pipe is full and its main thread, the one that
// reads and writes the files, sleeps in a write to standard output. (Its
// workers may still transform what was read; they write nothing.)
void hold_mid_run(started_run& run)
{
    read_until(run, "Progress: ");
    long write_call = write_call_number();
    for (int waited = 0; waited < 20000; waited++) {
        sleeping_call call = sleeping_call_of(run.pid);
        if (pipe_full(run.output) && call.asleep && call.number == write_call && call.first == 1)
            return;
        usleep(1000);
    }
    throw std::runtime_error("the run was not held within 20 s");
}

program_result finish(started_run& run)
{
    if (run.input >= 0)
        close(run.input);
    run.input = -1;
    run.printed += drain(run.output);
    std::string errors = drain(run.errors);
    EXPECT_EQ(errors, "") << "standard error must stay empty";
    return {run.printed, exit_status(run.pid)};
}

program_result run_tessarine(const std::vector<std::string>& args, const std::string& answer, const fs::path& folder)
{
    started_run run = start_tessarine(args, folder);
    // The answers are short: they fit the pipe before anything is read back.
    // A run refused before its question may be gone before they are given
    // (EPIPE); what it printed and its status tell the rest.
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    bool given = write(run.input, answer.data(), answer.size()) >= 0 || errno == EPIPE;
    std::signal(SIGPIPE, previous);
    if (!given)
        throw std::runtime_error("cannot write to the program's standard input");
    return finish(run);
}

std::string summary(bool encipher, const std::string& key, const std::string& input, const std::string& output)
{
    return std::string("\x1b[2J\x1b[0;0f\n....................") + (encipher ? "\nCiphering" : "\nDeciphering") +
           "\nkey file =  " + key + "\ninput file =  " + input + "\noutput file =  " + output +
           "\n....................\nCtrl+C to stop\n";
}

std::string completion(bool encipher)
{
    return std::string("\n \n") + (encipher ? "Ciphering completed \n" : "Deciphering completed \n");
}

const std::string question = "Output file already exists , do you want to overwrite, resume or cancel ?[o,r,c]:";

std::string missing_file(const std::string& path)
{
    return "\nThe file " + path + " does not exist or not accessible; The process will terminate\n";
}

scratch_folder::scratch_folder()
{
    std::string pattern = (fs::temp_directory_path() / "tessarine-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp");
    path = pattern;
}

scratch_folder::~scratch_folder() { fs::remove_all(path); }
