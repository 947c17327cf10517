// The key file: measured and read through one descriptor, then handed to the
// key schedule. The descriptor is closed once the key is read; the record
// keeps what it said, for the same-file checks.
#pragma once

#include "file_access.h"

// false for an empty key file or one that is not a regular file, whose size
// cannot be determined; a key file that cannot be opened or read ends the
// run.
bool load_key(open_file& key);
// The second reading of a run: the key in force must still be the key file's,
// size and bytes, or nothing that follows would match the question's answer.
void load_key_again(open_file& key);
