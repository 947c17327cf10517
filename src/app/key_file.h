// The key file: measured and read through one descriptor, then handed to the
// key schedule.
#pragma once

#include <sys/stat.h>

// false for an empty key file or one whose size cannot be determined; a key
// file that cannot be opened or read ends the run.
bool load_key(const char* key_path);
// The second reading of a run: the key in force must still be the key file's,
// size and bytes, or nothing that follows would match the question's answer.
void load_key_again(const char* key_path);
// The file the key was last read from, for the same-file checks.
const struct stat& loaded_key_file();
