// Helpers for the tests: random bytes, files in a scratch folder, and a way
// to run the built program with exact standard input and output.
#pragma once

#include "reference_cipher.h"

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fs = std::filesystem;

inline bytes random_bytes(std::size_t count, std::uint32_t seed)
{
    std::mt19937 generator(seed);
    bytes out(count);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(generator());
    return out;
}

bytes read_file(const fs::path& path);
void write_file(const fs::path& path, const bytes& content);
inline void write_file(const fs::path& path, const std::string& text)
{
    write_file(path, bytes(text.begin(), text.end()));
}

struct program_result {
    std::string out;
    int status; // exit status, or 128 + signal
};

// Runs tessarine with these arguments in `folder`; `answer` is all that
// standard input holds. Standard error must stay empty: every message of the
// program goes to standard output.
program_result run_tessarine(const std::vector<std::string>& args, const std::string& answer = "",
                             const fs::path& folder = fs::current_path());

// For a forked child: runs tessarine in `folder`; never returns.
[[noreturn]] void exec_tessarine(const fs::path& folder, const std::vector<std::string>& args);
// Waits for a child: its exit status, or 128 + the signal that ended it.
int exit_status(pid_t child);

// What the program prints around a run.
std::string summary(bool encipher, const std::string& key, const std::string& input, const std::string& output);
std::string completion(bool encipher);
extern const std::string question;
std::string missing_file(const std::string& path);

// A fresh, empty folder per test, removed afterwards.
struct scratch_folder {
    fs::path path;
    scratch_folder();
    ~scratch_folder();
    fs::path operator/(const std::string& name) const { return path / name; }
};
