// The one way out of a failed run.
#pragma once

// Prints one message on standard output, ends the process with status 1.
// Every failure leaves through here, so none is ever followed by a
// completion message; whatever was written to the output stays written.
[[noreturn]] void terminate_run(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Run once by terminate_run before its message, then forgotten; null for
// none. Whoever reads ahead sets it, so that a failed read still ends the
// run after the output holds everything read before it.
void set_before_termination(void (*hook)());

[[noreturn]] void report_missing_file(const char* path);
[[noreturn]] void report_read_error(const char* path, int error);
[[noreturn]] void report_write_error(const char* path, int error);
