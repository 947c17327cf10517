#include "run_cipher.h"

#include "../cipher/cipher.h"

#include <cstring>

namespace {

// An empty input has nothing left to do: it shows 100.
void format_percentage(const run_values& values, char (&text)[32])
{
    double percentage = 100.0;
    if (values.input_size > 0)
        percentage =
            static_cast<double>(values.progress_blocks * static_cast<std::uint64_t>(cipher_state.block_size) * 100) /
            static_cast<double>(values.input_size);
    std::snprintf(text, sizeof text, "%02.2f", percentage);
}

} // namespace

void progress_start(run_values& values)
{
    auto n = static_cast<std::uint64_t>(cipher_state.block_size);
    values.progress_blocks = values.resume_blocks + (static_cast<std::uint64_t>(values.resume_bytes) % n != 0);
    format_percentage(values, values.last_percentage);
    std::printf("\x1b[22;0f%s%s%s", "Progress: ", values.last_percentage, "%\n");
}

// Printed, and flushed so that it shows at once, only when the text differs
// from the one on the screen: small blocks would otherwise send the same
// number to the terminal for every block.
void progress_update(run_values& values)
{
    values.progress_blocks++;
    char text[32];
    format_percentage(values, text);
    if (std::strcmp(text, values.last_percentage) == 0)
        return;
    std::memcpy(values.last_percentage, text, sizeof text);
    std::printf("\x1b[22;11f%s", text);
    std::fflush(stdout);
}
