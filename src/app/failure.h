// The one way out of a failed run.
//
// Names say which functions can end the process: terminate_… and refuse_…
// always do; …_or_terminate does its work or ends the process where a file
// operation fails; refuse_if_… checks, and ends the process only where the
// check fails. Nothing else ends it.
#pragma once

// Prints one message on standard output and ends the process with status 1
// at once: no completion message ever follows, whatever was written to the
// output stays written, and nothing of the process (no static destructor,
// no worker) runs after the message. The message is given bare, without line
// breaks or closing words: the console shows it framed as
// "\n<message>; The process will terminate\n", and where standard error is
// another file than standard output it gets the same words for scripts and
// logs, as "tessarine: <message>". Where a system call failed, the message
// names its reason as "(%s)" with system_reason.
[[noreturn]] void terminate_run(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same, for a failure that is the first thing the process prints (those
// of --new-key, and of the start): no line break before the message.
[[noreturn]] void terminate_on_first_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The words of the system for errno `error`.
const char* system_reason(int error);

// What keeps a resume of the output from working: a resume reads the input
// again from the cut, and reads the output back to check it.
enum class resume_obstacle { none, input_size_unknown, output_unreadable };

// From the first write on, a run ended by SIGINT, SIGTERM or SIGHUP says on
// standard error what it leaves and how to complete it: the same command,
// answered r, where a resume can work; otherwise that the run must start
// afresh, and why. It then ends by that signal as it would have (exit
// status 130 for Ctrl+C). A signal that was ignored when the program started
// stays ignored. A write that fails from then on says the same of the output.
void note_interruptions(const char* output_path, const char* input_path, resume_obstacle obstacle);

// Standard error that is the output itself (2>out.cod, or 2>>out.cod with
// OUTPUT out.cod) gets no word: each would be written into the result. The
// run is refused once the output is opened; until then, and from the moment
// it is found to be, standard error is left alone. The path is looked at
// only for this: the refusal goes by the output's descriptor.
void keep_standard_error_out_of(const char* output_path);
void close_standard_error_to_words();

// Where the console's words go. Standard output, as they always went, but
// never into the result: where standard output is the output itself
// (`>>out.cod` with OUTPUT out.cod), the run is refused before a word is
// printed, on standard error alone. The path is looked at only for this; the
// output's descriptor is checked again once it is opened.
void refuse_if_standard_output_is(const char* output_path);
// OUTPUT -: the result is written alone on standard output, and every word
// the run prints goes to standard error instead, framed as on the console.
// Returns a descriptor of what standard output was, for the result. Refused
// before a word is printed where there is no standard output to write
// (`>&-`, which the start filled with /dev/null) or where standard error is
// the same file, which would take the words into the result.
int take_standard_output_for_result_or_refuse(bool closed_at_start);
// Standard output that could not be written where nothing else reports it:
// a line on standard error, "tessarine: standard output could not be
// written (<reason>)" and then `what_then`; without the reason where it is
// no longer known (`error` 0).
void say_standard_output_lost(int error, const char* what_then);
// The usage shown for too few arguments, said on standard error too, where
// that is another file than standard output: a script's log (cron's) holds
// it when standard output is sent away.
void say_usage_shown();

// A word on standard error that changes nothing in the run: printed after
// what standard output already holds, as "tessarine: warning: <text>".
void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Arguments or settings the program does not take, before anything is
// done: the words on standard output and, where standard error is another
// file, as "tessarine: <words>" there too. The caller ends with status 2.
void say_usage_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// `error` is the errno of the open that failed. The console's words of this
// one, older than the others, name no reason: only the copy on standard
// error gives it, as "(%s)" after the words.
[[noreturn]] void terminate_open_error(const char* path, int error);
[[noreturn]] void terminate_read_error(const char* path, int error);
[[noreturn]] void terminate_write_error(const char* path, int error);
