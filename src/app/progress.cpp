#include "progress.h"

#include "../cipher/cipher.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// An empty input has nothing left to do: it shows 100.
double percentage(const run_values& values)
{
    if (values.input_size <= 0)
        return 100.0;
    return static_cast<double>(values.progress_blocks * static_cast<std::uint64_t>(cipher_state.block_size) * 100) /
           static_cast<double>(values.input_size);
}

// The text "%02.2f" gives is fixed by the nearest hundredth, except close
// to a rounding boundary, where only printing it tells. The margin is far
// above the rounding error of the two operations that made the value; for
// values too large to tell, every one counts as close.
double nearest_hundredth_or_nan(double value)
{
    double hundredths = value * 100;
    double fraction = hundredths - std::floor(hundredths);
    if (std::fabs(fraction - 0.5) < 1e-9 * std::max(1.0, hundredths))
        return std::numeric_limits<double>::quiet_NaN();
    return std::floor(hundredths + 0.5);
}

// The first block count at which the value can reach the next rounding
// boundary; until then every update would show the same text. The value only
// grows, and the margin of two blocks covers the rounding of this estimate.
void schedule_next_check(run_values& values)
{
    values.next_check = values.progress_blocks + 1;
    if (values.input_size <= 0) {
        values.next_check = std::numeric_limits<std::uint64_t>::max();
        return;
    }
    if (std::isnan(values.shown_hundredths))
        return;
    double bytes_per_hundredth = static_cast<double>(values.input_size) / 10000.0;
    double boundary = (values.shown_hundredths + 0.5) * bytes_per_hundredth / cipher_state.block_size;
    if (boundary - 2 > static_cast<double>(values.next_check) && boundary < 1e18)
        values.next_check = static_cast<std::uint64_t>(boundary) - 2;
}

// Away from a rounding boundary the text is the nearest hundredth written
// out, which is what "%02.2f" prints there, at a fraction of its cost.
void show(run_values& values, double value)
{
    values.shown_hundredths = nearest_hundredth_or_nan(value);
    if (std::isnan(values.shown_hundredths)) {
        std::snprintf(values.last_percentage, sizeof values.last_percentage, "%02.2f", value);
        return;
    }
    auto hundredths = static_cast<std::uint64_t>(values.shown_hundredths);
    char digits[24];
    int count = 0;
    for (std::uint64_t rest = hundredths / 100; count == 0 || rest > 0; rest /= 10)
        digits[count++] = static_cast<char>('0' + rest % 10);
    char* text = values.last_percentage;
    while (count > 0)
        *text++ = digits[--count];
    *text++ = '.';
    *text++ = static_cast<char>('0' + hundredths % 100 / 10);
    *text++ = static_cast<char>('0' + hundredths % 10);
    *text = '\0';
}

} // namespace

void progress_start(run_values& values)
{
    auto n = static_cast<std::uint64_t>(cipher_state.block_size);
    values.progress_blocks = values.resume_blocks + (static_cast<std::uint64_t>(values.resume_bytes) % n != 0);
    show(values, percentage(values));
    schedule_next_check(values);
    std::printf("\x1b[22;0f%s%s%s", "Progress: ", values.last_percentage, "%\n");
}

// Printed only when the text differs from the one on the screen: small
// blocks would otherwise send the same number to the terminal for every
// block. Even computing it for every block would cost more than the cipher
// does, so it is computed only from the block where it can change, and
// formatted only when its nearest hundredth moves (a NaN never compares
// equal).
void progress_update(run_values& values)
{
    if (++values.progress_blocks < values.next_check)
        return;
    double value = percentage(values);
    bool same_hundredth = nearest_hundredth_or_nan(value) == values.shown_hundredths;
    char before[sizeof values.last_percentage];
    std::memcpy(before, values.last_percentage, sizeof before);
    if (!same_hundredth)
        show(values, value);
    schedule_next_check(values);
    if (same_hundredth || std::strcmp(before, values.last_percentage) == 0)
        return;
    fputs_unlocked("\x1b[22;11f", stdout); // only the writing thread prints: no stream locks
    fputs_unlocked(values.last_percentage, stdout);
}

// The updates of a run of blocks about to be written. They are flushed
// once a mebibyte of blocks has been announced since the last flush, before
// the work they announce: a flush for each update doubled the run at block
// size 16, one per chunk of 256 KiB still cost 2 %.
void progress_updates(run_values& values, std::uint64_t blocks)
{
    values.unflushed_bytes += blocks * static_cast<std::uint64_t>(cipher_state.block_size);
    while (blocks > 0) {
        // Updates before the next check cannot change the text.
        std::uint64_t quiet = std::min(blocks, values.next_check - values.progress_blocks - 1);
        values.progress_blocks += quiet;
        blocks -= quiet;
        if (blocks > 0) {
            progress_update(values);
            blocks--;
        }
    }
    if (values.unflushed_bytes >= 1 << 20) {
        std::fflush(stdout);
        values.unflushed_bytes = 0;
    }
}
