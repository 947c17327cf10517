// The front end: the run that streams a file through the cipher, its file
// helpers, the question about an existing output and the progress display.
#pragma once

#include <cstdint>
#include <cstdio>

// The values of one run, owned by run_cipher and lent to the question and
// the progress display. Sizes and offsets are 64-bit: files past 4 GiB work.
struct run_values {
    char mode;          // 'c' enciphers, anything else deciphers
    char progress_flag; // 'p' shows the percentage
    std::int64_t input_size;
    std::int64_t resume_bytes;   // size of the output being resumed, else 0
    std::uint64_t resume_blocks; // whole blocks in it
    std::uint64_t progress_blocks;
    char last_percentage[32];      // the number last shown, as shown
    double shown_hundredths;       // its nearest hundredth, NaN where that does not fix the text
    std::uint64_t next_check;      // progress_blocks at which the text can next change
    std::uint64_t unflushed_bytes; // announced by updates not yet flushed
};

enum class existing_output_choice { overwrite, resume };

void run_cipher(char mode, const char* key_path, const char* input_path, const char* output_path, char progress_flag);
// Reads up to `blocks` blocks and fills the last one up with zero bytes;
// returns the number of blocks that hold at least one input byte.
std::size_t read_blocks(std::FILE* input, const char* input_path, std::uint8_t* into, std::size_t blocks);
// Enciphers or deciphers blocks in place, as the run's mode says.
void transform_for_run(const run_values& values, std::uint8_t* blocks, std::size_t count);

// File helpers. Each ends the process with a message naming the file when
// the operation fails; none returns an error.
std::int64_t file_size(const char* path);
std::FILE* open_or_terminate(const char* path, const char* open_mode);
[[noreturn]] void report_missing_file(const char* path);
[[noreturn]] void report_read_error(const char* path, int error);
[[noreturn]] void report_write_error(const char* path, int error);
[[noreturn]] void terminate_run(const char* message_start, const char* path, const char* message_end);
std::size_t read_or_terminate(std::FILE* stream, const char* path, void* into, std::size_t bytes);
void write_or_terminate(std::FILE* stream, const char* path, const void* from, std::size_t bytes);
void close_or_terminate(std::FILE* stream, const char* path);
void seek_or_terminate(std::FILE* stream, const char* path, std::int64_t offset);
void refuse_same_file(const char* output_path, const char* other_path, const char* role);

// Key file: measures it and runs the key schedule; false for an empty key
// file or one whose size cannot be determined.
bool load_key(const char* key_path);

existing_output_choice decide_existing_output(const char* output_path, run_values& values);
void verify_resume_point(std::FILE* input, const char* input_path, const char* output_path, const run_values& values);

void progress_start(run_values& values);
void progress_update(run_values& values);
void progress_updates(run_values& values, std::uint64_t blocks);
