// The one way out of a failed run.
#pragma once

// Prints one message on standard output, ends the process with status 1.
// Every failure leaves through here, so none is ever followed by a
// completion message; whatever was written to the output stays written.
[[noreturn]] void terminate_run(const char* format, ...) __attribute__((format(printf, 1, 2)));

[[noreturn]] void report_missing_file(const char* path);
[[noreturn]] void report_read_error(const char* path, int error);
[[noreturn]] void report_write_error(const char* path, int error);
