// The one way out of a failed run.
#pragma once

// Prints one message on standard output and ends the process with status 1
// at once: no completion message ever follows, whatever was written to the
// output stays written, and nothing of the process (no static destructor,
// no worker) runs after the message.
[[noreturn]] void terminate_run(const char* format, ...) __attribute__((format(printf, 1, 2)));

[[noreturn]] void report_missing_file(const char* path);
[[noreturn]] void report_read_error(const char* path, int error);
[[noreturn]] void report_write_error(const char* path, int error);
