#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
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

static std::string drain(int fd)
{
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(got));
    close(fd);
    return text;
}

void exec_tessarine(const fs::path& folder, const std::vector<std::string>& args)
{
    if (chdir(folder.c_str()) != 0)
        _exit(126);
    std::vector<char*> argv{const_cast<char*>(TESSARINE_PATH)};
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(TESSARINE_PATH, argv.data());
    _exit(127);
}

int exit_status(pid_t child)
{
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

program_result run_tessarine(const std::vector<std::string>& args, const std::string& answer, const fs::path& folder)
{
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe");
    pid_t child = fork();
    if (child == 0) {
        dup2(in[0], 0), dup2(out[1], 1), dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        exec_tessarine(folder, args);
    }
    close(in[0]), close(out[1]), close(err[1]);
    // The answers are short: they fit the pipe before anything is read back.
    if (!answer.empty() && write(in[1], answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
        throw std::runtime_error("write to stdin");
    close(in[1]);
    program_result result{drain(out[0]), 0};
    std::string errors = drain(err[0]);
    result.status = exit_status(child);
    EXPECT_EQ(errors, "") << "standard error must stay empty";
    return result;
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
