#include "progress.h"

#include "../cipher/block_cipher.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// What the display has shown, for the updates that follow.
struct display_state {
    std::int64_t input_size;
    std::uint64_t progress_blocks;
    char last_percentage[32];      // the number last shown, as shown; the amount, where the size is not known
    double shown_hundredths;       // its nearest hundredth, NaN where that does not fix the text
    std::uint64_t next_check;      // progress_blocks at which the text can next change
    std::uint64_t unflushed_bytes; // announced by updates not yet flushed
};
display_state display;

// An empty input has nothing left to do: it shows 100. The blocks counted
// are bytes of the input only up to its end: a resumed run counts the block
// it completes from the start, and its last block, or an output that held
// every block, would otherwise claim the zero fill as input and pass 100. A
// fresh run never counts its last block, so its values are those of the
// plain count. The bytes done times 100 pass 2^64 from about 184 PB on, so
// they are counted in 128 bits, which below that give the same double as 64
// did.
double percentage(const display_state& values)
{
    if (values.input_size <= 0)
        return 100.0;
    using wide = unsigned __int128;
    wide bytes_done = wide{values.progress_blocks} * static_cast<wide>(block_size());
    wide hundredfold = std::min(bytes_done, static_cast<wide>(values.input_size)) * wide{100};
    return static_cast<double>(hundredfold) / static_cast<double>(values.input_size);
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
void schedule_next_check(display_state& values)
{
    values.next_check = values.progress_blocks + 1;
    if (values.input_size <= 0) {
        values.next_check = std::numeric_limits<std::uint64_t>::max();
        return;
    }
    if (std::isnan(values.shown_hundredths))
        return;
    double bytes_per_hundredth = static_cast<double>(values.input_size) / 10000.0;
    double boundary = (values.shown_hundredths + 0.5) * bytes_per_hundredth / block_size();
    if (boundary - 2 > static_cast<double>(values.next_check) && boundary < 1e18)
        values.next_check = static_cast<std::uint64_t>(boundary) - 2;
}

// Away from a rounding boundary the text is the nearest hundredth written
// out, which is what "%02.2f" prints there, at a fraction of its cost.
void show(display_state& values, double value)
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

// An input whose size is not known (a pipe, a file of procfs or sysfs) has
// no end to count towards: the amount done is shown instead, in MiB with two
// decimals, rounded down so that it never claims more than is done. It only
// grows, so each text covers the one before it on the screen.
bool amount_shown(const display_state& values) { return values.input_size < 0; }

void show_amount(display_state& values)
{
    using wide = unsigned __int128;
    wide bytes = wide{values.progress_blocks} * static_cast<wide>(block_size());
    auto hundredths = static_cast<std::uint64_t>(bytes * 100 / (wide{1} << 20));
    std::snprintf(values.last_percentage, sizeof values.last_percentage, "%" PRIu64 ".%02" PRIu64 " MiB",
                  hundredths / 100, hundredths % 100);
}

void amount_update(display_state& values)
{
    char before[sizeof values.last_percentage];
    std::memcpy(before, values.last_percentage, sizeof before);
    show_amount(values);
    if (std::strcmp(before, values.last_percentage) == 0)
        return;
    fputs_unlocked("\x1b[22;11f", stdout);
    fputs_unlocked(values.last_percentage, stdout);
}

// Printed only when the text differs from the one on the screen: small
// blocks would otherwise send the same number to the terminal for every
// block. Even computing it for every block would cost more than the cipher
// does, so it is computed only from the block where it can change, and
// formatted only when its nearest hundredth moves (a NaN never compares
// equal). Only the thread that writes the output calls it: no stream locks.
void progress_update(display_state& values)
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
    fputs_unlocked("\x1b[22;11f", stdout);
    fputs_unlocked(values.last_percentage, stdout);
}

} // namespace

void progress_start(std::int64_t input_size, std::uint64_t blocks_done)
{
    display = {};
    display.input_size = input_size;
    display.progress_blocks = blocks_done;
    if (amount_shown(display)) {
        schedule_next_check(display); // never: the updates only count
        show_amount(display);
        std::printf("\x1b[22;0f%s%s\n", "Progress: ", display.last_percentage);
        return;
    }
    show(display, percentage(display));
    schedule_next_check(display);
    std::printf("\x1b[22;0f%s%s%s", "Progress: ", display.last_percentage, "%\n");
}

// The updates of a run of blocks, before those blocks reach the output.
// They are flushed once a mebibyte of blocks has been announced since the
// last flush, before the work they announce: a flush for each update, or
// even one per chunk, would slow small blocks' runs.
void progress_updates(std::uint64_t blocks)
{
    // Nobody reads the display any more (a pipe closed, a full disk): the
    // run goes on without it.
    if (ferror_unlocked(stdout))
        return;
    display_state& values = display;
    values.unflushed_bytes += blocks * static_cast<std::uint64_t>(block_size());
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
    if (amount_shown(values))
        amount_update(values);
    if (values.unflushed_bytes >= 1 << 20) {
        std::fflush(stdout);
        values.unflushed_bytes = 0;
    }
}
