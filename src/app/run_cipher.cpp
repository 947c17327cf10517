#include "run_cipher.h"

#include "../cipher/block_cipher.h"
#include "chunks.h"
#include "failure.h"
#include "file_access.h"
#include "input_file.h"
#include "key_file.h"
#include "output_file.h"
#include "progress.h"
#include "question.h"
#include "resume.h"
#include "run_values.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The words of each reason the judge gives. A key under which every byte
// keeps its bits, or most bits are copied as they are, would write the data
// out readable and call it enciphered: those reasons end the run.
void tell_key_reason_or_refuse(const open_file& key, const key_judgement& judgement, key_reason reason)
{
    switch (reason) {
    case key_reason::top_planes_only_moved:
        warn("the key file %s holds only bytes below 0x80: at block size %d the top %d bit planes of the data are "
             "only moved, not mixed",
             key.path, static_cast<int>(block_size()), judgement.planes_only_moved);
        return;
    case key_reason::keeps_every_byte:
        terminate_run("The key file %s does not hide the data: with it every byte keeps its value and at most moves "
                      "within its block; use a key file of another size, with random bytes",
                      key.path);
    case key_reason::copies_most_bits:
        terminate_run(
            "The key file %s barely hides the data: with it %d%% of the bits of the output are bits of the input, "
            "copied as they are; use a key file of random bytes, such as tessarine --new-key FILE makes",
            key.path, judgement.copied_percent);
    }
}

// An input long enough for the matrices has them made before the key is
// judged, which then counts from them. The size is a guess read without
// opening the input, which is opened, and measured, later.
void prepare_forms_for_input_size(const char* input_path, key_class kind)
{
    struct stat guess = {};
    if (kind == key_class::mixes && stat(input_path, &guess) == 0 && S_ISREG(guess.st_mode))
        prepare_forms_for_run(true, blocks_holding(static_cast<std::uint64_t>(guess.st_size)));
}

// Anyone who can read the key file can decipher: a word about the file,
// whatever its bytes.
void warn_about_key_file(const open_file& key)
{
    if (key.opened.st_mode & (S_IRGRP | S_IROTH))
        warn("the key file %s can be read by other users: anyone who can read it can decipher", key.path);
}

// Enciphering asks the judge; deciphering takes every key, so that files
// made before a key was refused still decipher.
void judge_key_or_refuse(const open_file& key, const char* input_path, key_class kind)
{
    prepare_forms_for_input_size(input_path, kind);
    key_judgement judgement = judge_key();
    for (int i = 0; i < judgement.reason_count; i++)
        tell_key_reason_or_refuse(key, judgement, judgement.reasons[i]);
}

resume_obstacle resume_obstacle_of(const open_file& input, const output_file& output)
{
    if (!input.size_known)
        return resume_obstacle::input_size_unknown;
    // One that this run created, its owner can read.
    return output.exists && !output.readable ? resume_obstacle::output_unreadable : resume_obstacle::none;
}

} // namespace

run_outcome run_cipher_or_terminate(const run_request& request)
{
    run_values values{request.encipher, request.show_progress, -1, 0, 0};

    // Everything that can refuse the run does so before any question is
    // asked and before any file is touched.
    open_file key{-1, request.key_path, {}, false, false};
    load_key_or_terminate(key);
    warn_about_key_file(key);
    // Classified in both directions: deciphering with a key that only moves
    // bytes is allowed, and from here on costs no more than moving them back.
    key_class kind = classify_key();
    if (request.encipher)
        judge_key_or_refuse(key, request.input_path, kind);
    int input_error = 0;
    open_file input = open_input_or_terminate(request.input_path, input_error);
    values.input_size = input.size_known ? input.opened.st_size : -1;
    auto n = static_cast<std::int64_t>(block_size());
    if (!request.encipher && values.input_size > 0 && values.input_size % n != 0)
        refuse_partial_ciphertext(input.path);
    run_files files{key, input};

    // The key is read again and the input must be there, unchanged, before
    // the output is touched: a key or input gone or changed since the
    // question leaves an existing output as it was. An output that appeared
    // since it was probed is asked about like any other.
    bool to_standard_output = request.standard_output >= 0;
    output_file output;
    existing_output_choice choice;
    do {
        output = to_standard_output ? standard_output_as_output_or_refuse(request.standard_output, files)
                                    : open_existing_output_or_refuse(request.output_path, files);
        if (output.asks && input.fd >= 0)
            refuse_if_answer_from_input(input, request.output_path);
        if (output.asks)
            refuse_if_answer_from_output(output.file);
        choice = output.asks ? ask_about_output_or_terminate(request.output_path) : existing_output_choice::overwrite;
        if (choice == existing_output_choice::cancel)
            return run_outcome::cancelled;
        if (input.fd < 0)
            terminate_open_error(input.path, input_error);
        load_key_again_or_refuse(key);
        refuse_if_input_changed(input);
    } while (!make_output_writable_or_terminate(output, files));
    if (output.asks)
        refuse_if_output_replaced_while_asked(output);
    // A fresh run never seeks, so that an input that cannot seek still reads.
    bool resuming = choice == existing_output_choice::resume;
    if (resuming)
        resume_from_or_refuse(input, output, values);
    // Standard output is the shell's to open: where it is a file, the run
    // writes it as it stands, as the pipeline's other tools do.
    if (!to_standard_output) {
        narrow_output_mode_or_terminate(output, files);
        if (!resuming)
            empty_output_or_terminate(output);
        write_at_its_end_or_terminate(output);
    }

    auto offset = static_cast<std::int64_t>(values.resume_blocks) * n;
    input_stream stream{input, std::max<std::int64_t>(values.input_size - offset, 0)};
    std::uint64_t input_blocks =
        blocks_holding(static_cast<std::uint64_t>(std::max<std::int64_t>(values.input_size, 0)));
    prepare_forms_for_run(request.encipher, input_blocks - std::min(input_blocks, values.resume_blocks));
    // From here on a regular output holds a beginning of the result; it can
    // be resumed where the input can be read again from the cut and the
    // output read back. It must not be once the input is found changed.
    // Standard output is the shell's file, which the run neither promises
    // to resume nor empties.
    if (S_ISREG(output.file.opened.st_mode) && !to_standard_output) {
        note_interruptions(output.file.path, input.path, resume_obstacle_of(input, output));
        guard_output_against_change(input, output.file, resuming);
    }
    std::int64_t output_size = values.resume_bytes + write_first_block_or_terminate(stream, output.file, values);
    if (request.show_progress)
        progress_start(values.input_size, blocks_done_at_resume_point(values));
    output_size = write_later_blocks_or_terminate(stream, output.file, values, output_size);

    // What is reported as done must be done: the input is still the version
    // that was read, and the output holds what was written, where the user
    // will look for it.
    refuse_if_input_changed(input);
    refuse_if_output_resized(output.file, output_size);
    close_or_terminate(output.file);
    if (!to_standard_output)
        refuse_if_output_replaced_while_written(output);
    close(input.fd);
    return run_outcome::completed;
}
