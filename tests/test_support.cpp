#include "test_support.h"

#include "launcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <map>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

bytes read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void wait_for_the_clock_past(const timespec& t)
{
    timespec now = {};
    do
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
    while (now.tv_sec < t.tv_sec || (now.tv_sec == t.tv_sec && now.tv_nsec <= t.tv_nsec));
}

void write_file(const fs::path& path, const bytes& content)
{
    // Past what was changed before the call too: a chmod, a resize. That
    // change may have been stamped finely, past the coarse clock's last
    // value, so the wait is for the coarse clock to pass the fine one.
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    wait_for_the_clock_past(now);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        if (!out)
            throw std::runtime_error("cannot write " + path.string());
    }
    struct stat written = {};
    if (stat(path.c_str(), &written) == 0 && S_ISREG(written.st_mode))
        wait_for_the_clock_past(written.st_ctim);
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
        bool refused = block.size() < 64 && reference_copies_too_much(key);
        std::sort(block.begin(), block.end());
        std::sort(out.begin(), out.end());
        if ((block != out || !reference_only_moves_bytes(key)) && !refused)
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

[[noreturn]] static void exec_program(const char* program, const fs::path& folder, const std::vector<std::string>& args)
{
    if (chdir(folder.c_str()) != 0)
        _exit(126);
    std::vector<char*> argv;
    for (const char* word : launcher)
        argv.push_back(const_cast<char*>(word));
    argv.push_back(const_cast<char*>(program));
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

void exec_tessarine(const fs::path& folder, const std::vector<std::string>& args)
{
    exec_program(TESSARINE_PATH, folder, args);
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

bool threads_are_its_own()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    return false;
#endif
#endif
    return runs_natively();
}

bool runs_natively() { return launcher.empty(); }

static constexpr uid_t nobody = 65534;

// Another user reaches a path when every folder on the way lets others in.
static bool others_can_enter(const fs::path& folder)
{
    for (fs::path at = fs::absolute(folder);; at = at.parent_path()) {
        struct stat info = {};
        if (stat(at.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
            return false;
        if (at == at.root_path())
            return true;
    }
}

std::string why_not_another_user()
{
    if (getuid() != 0 || others_can_enter(fs::temp_directory_path()))
        return "";
    return "another user cannot enter the temporary folder " + fs::temp_directory_path().string() +
           ", where the run and its files would be: set TMPDIR to a folder that others may enter";
}

// The program as another user runs it: a copy in a folder that any user may
// enter, made once per test process, since the build folder may lie in one
// that only its owner may (a clone in /root, or in a folder of mktemp -d).
// It needs nothing of the build folder: the libraries it links are the
// system's.
struct program_copy {
    fs::path folder;
    fs::path program;
    program_copy()
    {
        std::string pattern = (fs::temp_directory_path() / "tessarine-program-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp");
        folder = pattern;
        program = folder / "tessarine";
        fs::copy_file(TESSARINE_PATH, program);
        if (chmod(folder.c_str(), 0755) != 0 || chmod(program.c_str(), 0755) != 0)
            throw std::runtime_error("chmod " + program.string());
    }
    ~program_copy() { fs::remove_all(folder); }
};

static const char* program_for(const start_options& options)
{
    if (!(options.unprivileged || options.as_user) || getuid() != 0)
        return TESSARINE_PATH;
    static const program_copy copy;
    return copy.program.c_str();
}

// The folder and all in it, handed to the user the run will be.
static void hand_over(const fs::path& folder)
{
    if (getuid() != 0)
        return;
    if (chown(folder.c_str(), nobody, nobody) != 0)
        throw std::runtime_error("chown " + folder.string());
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (lchown(entry.path().c_str(), nobody, nobody) != 0)
            throw std::runtime_error("chown " + entry.path().string());
}

// In the child, before it becomes the program.
static void apply_in_child(const start_options& options)
{
    // As a shell leaves it: a test process may ignore SIGPIPE, and the
    // program must not inherit that.
    std::signal(SIGPIPE, SIG_DFL);
    if (options.one_core)
        keep_one_core();
    if (options.no_threads) {
        rlimit limit{};
        getrlimit(RLIMIT_STACK, &limit);
        limit.rlim_cur = rlim_t{1} << 40;
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < limit.rlim_cur)
            _exit(125);
        if (setrlimit(RLIMIT_STACK, &limit) != 0)
            _exit(125);
    }
    if (options.file_size_limit != 0) {
        // Ignored, the signal leaves the failed write to the program; left
        // as a shell leaves it, it kills a program that does not ignore it.
        std::signal(SIGXFSZ, options.size_limit_signals ? SIG_DFL : SIG_IGN);
        rlimit limit{options.file_size_limit, options.file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(125);
    }
    if (options.stack_kib != 0) {
        rlimit limit{};
        getrlimit(RLIMIT_STACK, &limit);
        limit.rlim_cur = options.stack_kib << 10;
        if (setrlimit(RLIMIT_STACK, &limit) != 0)
            _exit(125);
    }
    if (options.open_files != 0) {
        rlimit limit{options.open_files, options.open_files};
        if (close_range(3, ~0u, 0) != 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(125);
    }
    if (options.cpu_seconds != 0) {
        rlimit limit{options.cpu_seconds, options.cpu_seconds + 1};
        if (setrlimit(RLIMIT_CPU, &limit) != 0)
            _exit(125);
    }
    if (options.core_dumps) {
        rlimit limit{};
        getrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_CORE, &limit) != 0)
            _exit(125);
    }
    if (options.stdin_nonblocking && fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK) != 0)
        _exit(125);
    if (options.no_small_memory)
        setenv("LD_PRELOAD", TESSARINE_NO_SMALL_MEMORY, 1);
    if (options.instruction_sets)
        setenv("TESSARINE_ISA", options.instruction_sets, 1);
    if (options.created_first) {
        setenv("LD_PRELOAD", TESSARINE_CREATE_FIRST, 1);
        setenv("TESSARINE_TEST_CREATED_FIRST", options.created_first, 1);
        const char* asan = getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
    }
    if (options.unprivileged && getuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
        _exit(125);
    if (options.as_user &&
        (setgroups(0, nullptr) != 0 || setgid(options.as_user->gid) != 0 || setuid(options.as_user->uid) != 0))
        _exit(125);
}

// Fills the write end of a pipe with all of `text` and closes it, before
// any reader exists: whatever the reader does later, the bytes are there.
static void fill_and_close(int& write_end, const std::string& text)
{
    auto size = static_cast<int>(text.size());
    if (size > fcntl(write_end, F_GETPIPE_SZ) && fcntl(write_end, F_SETPIPE_SZ, size) < size)
        throw std::runtime_error("standard input of " + std::to_string(size) + " bytes does not fit a pipe");
    fcntl(write_end, F_SETFL, O_NONBLOCK);
    if (write(write_end, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot fill the pipe of standard input");
    close(write_end);
    write_end = -1;
}

started_run start_tessarine(const std::vector<std::string>& args, const fs::path& folder, const start_options& options)
{
    if (options.unprivileged)
        hand_over(folder);
    const char* program = program_for(options);
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe");
    if (options.given)
        fill_and_close(in[1], *options.given);
    // The smallest pipe fills after a few hundred progress updates.
    fcntl(out[1], F_SETPIPE_SZ, 4096);
    int file = -1;
    int emptied = options.stdout_appends ? O_APPEND : O_TRUNC;
    if (options.stdout_file && (file = open(options.stdout_file, O_WRONLY | O_CREAT | emptied, 0644)) < 0)
        throw std::runtime_error("cannot open the file for standard output");
    if (options.stdout_full && (file = open("/dev/full", O_WRONLY)) < 0)
        throw std::runtime_error("cannot open /dev/full");
    int from = -1;
    if (options.stdin_file && (from = open(options.stdin_file, O_RDONLY)) < 0)
        throw std::runtime_error("cannot open the file for standard input");
    int errors_file = -1;
    if (options.stderr_file && (errors_file = open(options.stderr_file, O_WRONLY | O_CREAT | O_APPEND, 0644)) < 0)
        throw std::runtime_error("cannot open the file for standard error");
    if (options.stdout_unread)
        close(out[0]), out[0] = -1;
    started_run run{};
    run.pid = fork();
    if (run.pid == 0) {
        dup2(from >= 0 ? from : in[0], 0), dup2(file >= 0 ? file : out[1], 1);
        dup2(errors_file >= 0 ? errors_file : err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], file, from, errors_file})
            if (fd >= 0)
                close(fd);
        if (options.close_stdin)
            close(0);
        if (options.close_stdout)
            close(1);
        if (options.errors_to_output)
            dup2(1, 2);
        apply_in_child(options);
        exec_program(program, folder, args);
    }
    close(in[0]), close(out[1]), close(err[1]);
    for (int fd : {file, from, errors_file})
        if (fd >= 0)
            close(fd);
    run.input = in[1], run.output = out[0], run.errors = err[0];
    run.stdout_file = options.stdout_file ? options.stdout_file : "";
    run.errors_apart =
        !options.errors_to_output && !options.stderr_file && !options.stdout_full && !options.words_on_standard_error;
    return run;
}

void give(started_run& run, const std::string& text)
{
    // A run that left early is a failure to report, not a signal that ends the tests.
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    bool written = write(run.input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    std::signal(SIGPIPE, previous);
    if (!written)
        throw std::runtime_error("the program's standard input is closed; it printed: " + run.printed +
                                 drain(run.output));
}

void read_until(started_run& run, const std::string& text)
{
    while (run.printed.find(text) == std::string::npos)
        read_some(run);
}

void hold_at_question(started_run& run) { read_until(run, question); }

// How long a test waits for a state that, once reached, holds until the
// test moves on (a run asleep on a full pipe): the wait ends as soon as the
// state shows, and a loaded machine only makes it longer, never makes it
// miss.
constexpr auto patience = std::chrono::minutes(2);

static bool pipe_full(int read_end)
{
    int queued = 0;
    ioctl(read_end, FIONREAD, &queued);
    return queued >= fcntl(read_end, F_GETPIPE_SZ);
}

// What the kernel tells anyone of a thread: its state, how often it left
// its core, and how long it has run. Of a process that cannot be dumped, as
// the program makes itself, the syscall and wchan files are closed to all
// but holders of CAP_SYS_PTRACE, which root in a container often lacks;
// these stay open.
struct thread_sample {
    std::string state;
    long switches = -1;
    long long runtime = 0;
};

static thread_sample sample_thread(const fs::path& task)
{
    thread_sample sample;
    std::ifstream status(task / "status");
    long voluntary = -1, involuntary = -1;
    for (std::string field; status >> field;) {
        if (field == "State:")
            status >> sample.state;
        else if (field == "voluntary_ctxt_switches:")
            status >> voluntary;
        else if (field == "nonvoluntary_ctxt_switches:")
            status >> involuntary;
    }
    if (voluntary >= 0 && involuntary >= 0)
        sample.switches = voluntary + involuntary;
    // Absent where the kernel keeps no scheduler statistics: the switches
    // then tell alone.
    std::ifstream schedstat(task / "schedstat");
    schedstat >> sample.runtime;
    return sample;
}

static std::map<std::string, thread_sample> sample_threads(pid_t pid)
{
    std::map<std::string, thread_sample> samples;
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored))
        samples[task.path().filename().string()] = sample_thread(task.path());
    return samples;
}

static bool same_sleep(const thread_sample& a, const thread_sample& b)
{
    return a.state == "S" && b.state == "S" && a.switches >= 0 && a.switches == b.switches && a.runtime == b.runtime;
}

// Every thread of the process slept from one look to the next, 25 ms later.
// A thread seen asleep twice that never left its core in between either
// slept all along or ran all along, and one that ran for 25 ms was charged
// for it at a scheduler tick. Both looks span the instant between them, at
// which no thread ran: none was left to wake another.
static bool asleep_throughout(pid_t pid)
{
    std::map<std::string, thread_sample> before = sample_threads(pid);
    usleep(25000);
    std::map<std::string, thread_sample> after = sample_threads(pid);
    if (before.empty() || before.size() != after.size())
        return false;
    for (const auto& [task, sample] : before)
        if (!after.contains(task) || !same_sleep(sample, after[task]))
            return false;
    return true;
}

// Held means its output pipe is full and every one of its threads sleeps:
// the one whose turn it is to write waits in the progress update before its
// chunk, for the pipe, and the others wait for their turns. Nothing but the
// test, reading the pipe, can wake it.
void hold_mid_run(started_run& run)
{
    read_until(run, "Progress: ");
    for (auto start = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - start < patience;)
        if (!pipe_full(run.output))
            usleep(1000);
        else if (asleep_throughout(run.pid))
            return;
    throw std::runtime_error("the run was not held in time");
}

// Held means its standard input pipe is empty and every one of its threads
// sleeps: the one whose turn it is to read waits there for more, and the
// others wait for their turns. Nothing but the test, writing, can wake it.
void hold_on_input(started_run& run)
{
    for (auto start = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - start < patience;) {
        int queued = 1;
        ioctl(run.input, FIONREAD, &queued);
        if (queued != 0)
            usleep(1000);
        else if (asleep_throughout(run.pid))
            return;
    }
    throw std::runtime_error("the run was not held in time");
}

program_result finish(started_run& run)
{
    if (run.input >= 0)
        close(run.input);
    run.input = -1;
    run.printed += drain(run.output);
    std::string errors = drain(run.errors);
    int status = exit_status(run.pid);
    bytes in_file = run.stdout_file.empty() ? bytes{} : read_file(run.stdout_file);
    if (run.errors_apart)
        expect_standard_error(
            errors, run.stdout_file.empty() ? run.printed : std::string(in_file.begin(), in_file.end()), status);
    return {run.printed, status, errors};
}

terminal_run run_on_terminal(const std::vector<std::string>& args, const fs::path& folder, const std::string& typed,
                             bool stdout_to_pipe, std::optional<unsigned char> raw_interrupt)
{
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty");
    termios settings{};
    tcgetattr(slave, &settings);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (raw_interrupt) {
        cfmakeraw(&settings);
        settings.c_cc[VINTR] = *raw_interrupt;
    }
    tcsetattr(slave, TCSANOW, &settings);
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe");
    pid_t child = fork();
    if (child == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0), dup2(stdout_to_pipe ? out[1] : slave, 1), dup2(slave, 2);
        for (int fd : {master, slave, out[0], out[1]})
            close(fd);
        std::signal(SIGPIPE, SIG_DFL);
        exec_tessarine(folder, args);
    }
    close(out[1]);
    terminal_run run{};
    bool typed_yet = typed.empty();
    auto type = [&] {
        if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
            throw std::runtime_error("cannot type on the terminal");
        typed_yet = true;
    };
    auto read_screen = [&] {
        char chunk[4096];
        ssize_t got = read(master, chunk, sizeof chunk);
        if (got > 0)
            run.screen.append(chunk, static_cast<std::size_t>(got));
        return got > 0;
    };
    // The screen is read while the run goes on; the test keeps its own end
    // of the terminal open, so what the program left unread stays queued.
    int status = 0;
    while (waitpid(child, &status, WNOHANG) != child) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 10) > 0)
            read_screen();
        if (!typed_yet && (stdout_to_pipe || run.screen.find(question) != std::string::npos))
            type();
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ioctl(slave, FIONREAD, &run.unread);
    // What the program wrote last may still be on its way to this end, after
    // its exit: with the last end of the terminal closed, the reads take it
    // all and only then fail.
    close(slave);
    while (read_screen()) {
    }
    run.printed = drain(out[0]);
    close(master);
    return run;
}

std::string without_warnings(const std::string& err)
{
    std::string rest;
    for (std::size_t at = 0; at < err.size();) {
        std::size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        std::string line = err.substr(at, end - at);
        if (!line.starts_with("tessarine: warning: "))
            rest += line;
        at = end;
    }
    return rest;
}

void expect_standard_error(const std::string& all, const std::string& out, int status)
{
    std::string err = without_warnings(all);
    const std::string closing = "; The process will terminate\n";
    if (status == 1 && out.size() >= closing.size() && out.ends_with(closing)) {
        std::string message = out.substr(0, out.size() - closing.size());
        message = message.substr(message.rfind('\n') + 1);
        std::string copy = "tessarine: " + message;
        bool same = err == copy + "\n" ||
                    (err.starts_with(copy + " (") && err.ends_with(")\n") && err.find('\n') == err.size() - 1);
        EXPECT_TRUE(same) << "standard error: " << err << "\nthe message: " << message;
        return;
    }
    if (status == 128 + SIGINT || status == 128 + SIGTERM || status == 128 + SIGHUP) {
        EXPECT_TRUE(err.empty() || (err.starts_with("tessarine: stopped; the output file ") &&
                                    (err.ends_with(" resumes it\n") || err.ends_with(" must start afresh\n"))))
            << err;
        return;
    }
    if (status == 2 && out.ends_with("Missed arguments \n")) {
        EXPECT_EQ(err, "tessarine: Missed arguments; tessarine --help and man tessarine say how to run it\n");
        return;
    }
    // A usage error in a single line has its copy there too.
    if (status == 2 && !err.empty() && out.find('\n') == out.size() - 1) {
        EXPECT_EQ(err, "tessarine: " + out);
        return;
    }
    EXPECT_EQ(err, "") << "standard error holds nothing but failures";
}

std::string interruption_note(const std::string& output)
{
    return "tessarine: stopped; the output file " + output +
           " holds the beginning of the result: the same command, answered r, resumes it\n";
}

program_result run_tessarine(const std::vector<std::string>& args, const std::string& answer, const fs::path& folder)
{
    start_options options;
    options.given = answer;
    started_run run = start_tessarine(args, folder, options);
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
