// The key file: measured and read through one descriptor, then handed to the
// key schedule. The descriptor is closed once the key is read; the record
// keeps what it said, for the same-file checks.
#pragma once

#include "file_access.h"

// The key file's first block-size bytes scheduled as the key in force. A key
// file that cannot be opened or read, that is empty or that is not a
// regular file, whose size cannot be determined, ends the run.
void load_key_or_terminate(open_file& key);
// The second reading of a run: the key in force must still be the key file's,
// size and bytes, or nothing that follows would match the question's answer.
void load_key_again_or_refuse(open_file& key);
