// The limits of the process that no run works under, read as it starts.
#pragma once

// A stack too small for the run's deepest calls, or too few descriptors
// left for the files a run holds at once, would end it part way with a
// crash or a misleading failure, perhaps after creating its output: they
// are refused with a message before any file is opened. Limits on address
// space and data (ulimit -v, -d) below what the program's fixed buffers
// take stop it before it can run at all; any limit it starts under is
// enough, since threads it cannot have are done without.
void refuse_if_limits_too_low();
