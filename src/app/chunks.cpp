#include "chunks.h"

#include "../cipher/block_cipher.h"
#include "../platform/platform.h"
#include "output_file.h"
#include "progress.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <linux/futex.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Helgrind sees the locks of pthreads, not the futex turns below: where its
// header is at hand, each handing on of a turn is told to it, a few
// instructions that do nothing outside valgrind.
#if __has_include(<valgrind/helgrind.h>)
#include <valgrind/helgrind.h>
#else
#define ANNOTATE_HAPPENS_BEFORE(obj) static_cast<void>(obj)
#define ANNOTATE_HAPPENS_AFTER(obj) static_cast<void>(obj)
#endif

namespace {

// Whole blocks travel between the files in chunks of 256 KiB, small enough
// to stay in cache from the read through the transform to the write.
constexpr std::size_t chunk_capacity = 1 << 18;
// One chunk for each thread of a run, in the slot of its lane. Slots never
// used are never touched.
constexpr int max_slots = transform_lanes;
// Aligned so that the slots of the lanes may be one huge page.
alignas(huge_page_bytes) std::uint8_t slots[max_slots][chunk_capacity];
std::size_t slot_present[max_slots]; // bytes from the start with their pages

// Slot `slot`, its first `bytes` present: a read into pages not yet there
// would fault on each of them.
std::uint8_t* slot_for(int slot, std::size_t bytes)
{
    populate_pages(slots[slot], bytes, slot_present[slot]);
    return slots[slot];
}

struct chunk {
    std::size_t blocks; // read, the last one perhaps partly filled; 0 at the end
    bool cut;           // a ciphertext of unknown length cut inside its last block
    bool whole;         // every byte asked for came: the input may go on
};

// Blocks for the next chunk: whole batches that fit in a slot. For a regular
// input and output the chunk ends instead at the next multiple of the slot's
// capacity where whole blocks reach it, so that every chunk after it starts
// aligned in both files (block i of the input is block i of the output), as
// the kernel's copies want; that one chunk may end in part of a batch. A run
// that shows its progress, writes to an output that is not a regular file or
// reads an input of unknown size keeps whole-batch chunks from its first
// block on: there where a chunk ends can be seen, on the display or by the
// output's reader.
std::size_t blocks_for_chunk(const input_stream& input, const open_file& output, const run_values& values)
{
    auto n = static_cast<std::size_t>(block_size());
    static_assert(chunk_capacity / max_block_size >= largest_batch_blocks);
    std::size_t blocks = chunk_capacity / n / largest_batch_blocks * largest_batch_blocks;
    if (!input.file.size_known || values.show_progress || !S_ISREG(output.opened.st_mode))
        return blocks;
    auto at = static_cast<std::uint64_t>(values.input_size - input.left);
    std::size_t to_multiple = chunk_capacity - static_cast<std::size_t>(at % chunk_capacity);
    return to_multiple % n == 0 && to_multiple / n < blocks ? to_multiple / n : blocks;
}

// A ciphertext whose length was not known ahead: its whole blocks are
// written, the cut one is not, and then the run is refused. Nothing is read
// after a cut block, nor after the end, nor after a read that failed, which
// gives no blocks and leaves its reason in `failure`.
chunk read_chunk(input_stream& input, const open_file& output, int slot, const run_values& values, bool& ended,
                 blocks_read& failure)
{
    auto n = static_cast<std::size_t>(block_size());
    std::size_t blocks = blocks_for_chunk(input, output, values);
    // The last block read may be one past the measured size: an input that grew.
    std::size_t owed = input.file.size_known ? blocks_holding(static_cast<std::uint64_t>(input.left)) + 1 : blocks;
    std::uint8_t* into = slot_for(slot, std::min(blocks, owed) * n);
    blocks_read got = read_blocks(input, into, blocks);
    if (failed(got)) {
        failure = got;
        ended = true;
        return {0, false, false};
    }
    chunk read{static_cast<std::size_t>(blocks_holding(got.bytes)), !values.encipher && got.bytes % n != 0,
               got.bytes == blocks * n};
    ended = got.bytes == 0 || read.cut;
    return read;
}

std::size_t blocks_to_write(const chunk& c) { return c.blocks - (c.cut ? 1 : 0); }

// One fstat a chunk: an output that another program cuts ends the run
// within a chunk, not at the end of the run.
void write_chunk_or_terminate(const chunk& c, const std::uint8_t* bytes, const open_file& output,
                              const input_stream& input, std::int64_t& output_size)
{
    std::size_t count = blocks_to_write(c) * static_cast<std::size_t>(block_size());
    write_or_terminate(output, bytes, count);
    output_size += static_cast<std::int64_t>(count);
    refuse_if_output_resized(output, output_size);
    if (c.cut)
        refuse_partial_ciphertext(input.file.path);
}

// --- Several cores -------------------------------------------------------
// Every lane, this thread's among them, reads a chunk into a slot of its
// own, transforms it and writes it. The lanes take turns to take the next
// chunk, in file order, whichever is free first, and to write, in the same
// order: a lane that takes a chunk links itself to the lane that took the
// one before, which hands it the turn to write once its own chunk is
// written, waking it alone. A stream is read in the turn itself; a regular
// file's chunk is only claimed there, and read after it at its place, so
// that several lanes read at once. A chunk so stays in the cache of the
// core that read it until it is written, and reads overlap writes. As many
// lanes take part as keep the writes going (or a stream's reads) while
// others read and transform, fitted chunk by chunk to what the reads,
// transforms and writes of the run have cost so far; the others sleep until
// more are wanted.

std::uint64_t now_ns()
{
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    return static_cast<std::uint64_t>(at.tv_sec) * 1000000000u + static_cast<std::uint64_t>(at.tv_nsec);
}

void pause_a_moment()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The waits of a lane for its turn to read or to write lie on the path of
// every chunk, and are short where the lanes are fitted to the work; waking
// a thread that sleeps takes longer than that on many machines, virtual
// ones above all (300 to 500 microseconds on one, where eight lanes wait
// in line about as long). So a wait spins first, and sleeps only once it
// has spun this long: true when `done` came true while spinning.
constexpr std::uint64_t spin_limit_ns = 500000;

template <typename condition>
bool spun_until(condition done)
{
    std::uint64_t until = 0;
    for (unsigned round = 0;; round++) {
        if (done())
            return true;
        pause_a_moment();
        if (round % 64 != 63)
            continue;
        std::uint64_t now = now_ns();
        if (until == 0)
            until = now + spin_limit_ns;
        else if (now > until)
            return false;
    }
}

// A turn to write, handed to one lane by another: given at most once before
// that lane takes it, since each lane holds at most one chunk.
struct turn {
    std::atomic<std::uint32_t> state{0}; // 0 not given, 1 given, 2 not given and the lane sleeps on it
};

void give_turn(turn& t)
{
    ANNOTATE_HAPPENS_BEFORE(&t.state);
    if (t.state.exchange(1) == 2)
        syscall(SYS_futex, &t.state, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// A lane woken while its turn is still to come spins again: a wake takes
// about as long as a write, so the lane that writes wakes those next in
// line as it starts.
void take_turn(turn& t)
{
    for (;;) {
        spun_until([&t] { return t.state.load(std::memory_order_relaxed) == 1; });
        std::uint32_t seen = t.state.load();
        if (seen == 1) {
            t.state.store(0);
            ANNOTATE_HAPPENS_AFTER(&t.state);
            return;
        }
        if (seen == 0 && !t.state.compare_exchange_weak(seen, 2))
            continue;
        syscall(SYS_futex, &t.state, FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
    }
}

// Wakes a lane that sleeps on its turn, which is not given yet.
void wake_early(turn& t)
{
    std::uint32_t sleeping = 2;
    if (t.state.compare_exchange_strong(sleeping, 0))
        syscall(SYS_futex, &t.state, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// The turn to read is the lock `reading`, taken the same way.
std::unique_lock<std::mutex> take_reading(std::mutex& reading)
{
    std::unique_lock hold(reading, std::defer_lock);
    if (!spun_until([&hold] { return hold.try_lock(); }))
        hold.lock();
    return hold;
}

// What one chunk cost a lane, each step from the moment it had its turn.
struct chunk_costs {
    std::uint64_t read_ns, transform_ns, write_ns;
};

// What a lane's successor holds: the lane that read the chunk after this
// lane's, or one of these.
constexpr int not_yet_read = -1, written_already = -2;

struct lanes {
    std::mutex reading{};
    std::atomic<int> taking_part; // lanes 0 to this less one read; the others sleep on it
    turn may_write[max_slots]{};
    std::atomic<int> successor[max_slots]{};
    int count;                             // lanes that may have a thread, those of lanes 0 to this less one
    bool by_offset;                        // a regular file, its chunks read at their places
    std::atomic<bool> reading_over{false}; // as `ended`, for lane 0 to see before it starts a thread
    // Under `reading`:
    input_stream& input;
    std::int64_t next_offset;                           // of the next chunk, where read by offset
    int last_reader = -1;                               // of the last chunk taken, none before the first
    bool ended = false;                                 // nothing more is to be taken
    double read_ns = 0, transform_ns = 0, write_ns = 0; // running means per chunk, 0 before any
    // The lane whose turn it is to write alone touches these, and the
    // progress display:
    std::int64_t output_size;
    blocks_read failure{}; // the first in file order of a read that failed
    bool stopped = false;  // set with it: no chunk after it is written
    // Lane 0's alone: the threads of lanes 1 on, in order, started as the
    // lanes are wanted.
    std::vector<std::thread> workers{};
    // Alike for every lane:
    const open_file& output;
    const run_values& values;
};

// Running means, of the last eight chunks or so: a run's costs move with
// what else the machine does.
void fold_costs(lanes& l, const chunk_costs& last)
{
    auto fold = [](double& mean, std::uint64_t ns) {
        mean = mean == 0 ? static_cast<double>(ns) : mean + (static_cast<double>(ns) - mean) / 8;
    };
    fold(l.read_ns, last.read_ns);
    fold(l.transform_ns, last.transform_ns);
    fold(l.write_ns, last.write_ns);
}

// Writes follow each other, and so do a stream's reads: a chunk every
// write at best, or every longer of a read and a write. A lane's round
// takes a read, a transform and a write, so that many lanes keep them going
// without a pause; more would only wait for their turns. Two at least, so
// that a read overlaps a write, and two until a chunk's costs are known.
int lanes_fitted(const lanes& l)
{
    double longest = l.by_offset ? l.write_ns : std::max(l.read_ns, l.write_ns);
    if (longest <= 0)
        return std::min(2, l.count);
    double round = l.read_ns + l.transform_ns + l.write_ns;
    return std::clamp(static_cast<int>(std::ceil(round / longest)), std::min(2, l.count), l.count);
}

void wake_all_on(std::atomic<int>& word)
{
    syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, max_slots, nullptr, nullptr, 0);
}

void let_take_part(lanes& l, int lanes)
{
    if (l.taking_part.exchange(lanes) < lanes)
        wake_all_on(l.taking_part);
}

// Under `reading`: nothing more is to be taken, and every lane that sleeps
// wakes to end.
void end_reading(lanes& l)
{
    l.ended = true;
    l.reading_over.store(true);
    let_take_part(l, l.count);
}

void wait_to_take_part(lanes& l, int lane)
{
    for (int seen; lane >= (seen = l.taking_part.load());)
        syscall(SYS_futex, &l.taking_part, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

// Under `reading`: this lane follows the one that read the chunk before,
// which hands it the turn to write, or has written already; the turn is
// then this lane's at once, as it is for the first chunk.
void follow_last_reader(lanes& l, int lane)
{
    int before = std::exchange(l.last_reader, lane);
    int expected = not_yet_read;
    if (before < 0 || !l.successor[before].compare_exchange_strong(expected, lane)) {
        if (before >= 0)
            ANNOTATE_HAPPENS_AFTER(&l.successor[before]); // its chunk is written
        give_turn(l.may_write[lane]);
    }
    l.successor[lane].store(not_yet_read);
}

// The two lanes that write after this one, where they have taken their
// chunks, are woken while this one writes.
void wake_next_in_line(lanes& l, int lane)
{
    int next = l.successor[lane].load();
    for (int ahead = 0; ahead < 2 && next >= 0; ahead++) {
        wake_early(l.may_write[next]);
        next = l.successor[next].load();
    }
}

// The turn to write passes to the lane that read the next chunk, or waits
// for it there.
void hand_on_turn(lanes& l, int lane)
{
    int expected = not_yet_read;
    ANNOTATE_HAPPENS_BEFORE(&l.successor[lane]);
    if (!l.successor[lane].compare_exchange_strong(expected, written_already))
        give_turn(l.may_write[expected]);
}

// Under `reading`, held by `hold`: the next chunk, read there from a stream
// and after it from a regular file. A read that fails gives no blocks and
// leaves its reason in `failure`; where it was read in turn, nothing more
// is.
chunk take_chunk(lanes& l, int lane, std::unique_lock<std::mutex>& hold, blocks_read& failure)
{
    if (!l.by_offset) {
        bool ended = false;
        chunk c = read_chunk(l.input, l.output, lane, l.values, ended, failure);
        if (ended)
            end_reading(l);
        hold.unlock();
        return c;
    }
    auto n = static_cast<std::size_t>(block_size());
    std::size_t wanted = blocks_for_chunk(l.input, l.output, l.values) * n;
    std::size_t bytes =
        static_cast<std::size_t>(std::min<std::int64_t>(l.input.left, static_cast<std::int64_t>(wanted)));
    input_claim claim{l.input, l.next_offset, bytes, static_cast<std::int64_t>(bytes) == l.input.left};
    l.input.left -= static_cast<std::int64_t>(bytes);
    l.next_offset += static_cast<std::int64_t>(bytes);
    if (claim.last)
        end_reading(l);
    hold.unlock();
    blocks_read got = read_claimed_blocks(claim, slot_for(lane, static_cast<std::size_t>(blocks_holding(bytes)) * n));
    if (failed(got)) {
        failure = got;
        return {0, false, false};
    }
    return {static_cast<std::size_t>(blocks_holding(got.bytes)), !l.values.encipher && got.bytes % n != 0,
            got.bytes == bytes};
}

// In the turn to write: the chunk is written unless one before it failed to
// be read; a failed read ends the reading, and is reported once the lanes
// have ended. False once nothing more is to be written.
bool write_in_turn_or_terminate(lanes& l, int lane, const chunk& c, const blocks_read& failure)
{
    if (l.stopped)
        return false;
    if (failed(failure)) {
        l.failure = failure;
        l.stopped = true;
        std::lock_guard hold(l.reading);
        end_reading(l);
        return false;
    }
    if (c.blocks == 0)
        return false;
    if (l.values.show_progress)
        progress_updates(c.blocks);
    write_chunk_or_terminate(c, slots[lane], l.output, l.input, l.output_size);
    return true;
}

void take_turns_or_terminate(lanes& l, int lane);

// Lane 0, before it takes a chunk, so that no other lane waits for it
// meanwhile: the threads of every lane wanted and not yet started, all at
// once, since a thread can take a millisecond or more to run on a virtual
// machine, and one a round left the last of eight lanes to start some ten
// milliseconds into a run at block size 1024. One that cannot be started
// leaves the lanes at those that were.
void start_lanes_wanted(lanes& l)
{
    for (int started; (started = static_cast<int>(l.workers.size()) + 1) < l.taking_part.load() && started < l.count &&
                      !l.reading_over.load();) {
        try {
            l.workers.emplace_back(take_turns_or_terminate, std::ref(l), started);
        } catch (const std::exception&) {
            std::lock_guard hold(l.reading);
            l.count = started;
        }
    }
}

// The turns of one lane until the reading has ended. Its costs are folded
// in at its next turn to take a chunk, under the lock that the means are
// kept under, from its second chunk on: the first pays for the first touch
// of the lane's pages, which no later chunk does. A lane that has taken a
// chunk always takes its turn to write, so that the turns reach every lane
// after it.
void take_turns_or_terminate(lanes& l, int lane)
{
    chunk_costs last{};
    for (int round = 0;; round++) {
        wait_to_take_part(l, lane);
        if (lane == 0)
            start_lanes_wanted(l);
        std::unique_lock hold = take_reading(l.reading);
        if (l.ended)
            return;
        if (round >= 2)
            fold_costs(l, last);
        let_take_part(l, lanes_fitted(l));
        follow_last_reader(l, lane);
        std::uint64_t started = now_ns();
        blocks_read failure{};
        chunk c = take_chunk(l, lane, hold, failure);
        std::uint64_t read = now_ns();
        if (c.blocks > 0)
            transform_blocks_in_lane(l.values.encipher, slots[lane], blocks_to_write(c), lane);
        std::uint64_t transformed = now_ns();
        take_turn(l.may_write[lane]);
        std::uint64_t writing = now_ns();
        wake_next_in_line(l, lane);
        bool more = write_in_turn_or_terminate(l, lane, c, failure);
        last = {read - started, transformed - read, now_ns() - writing};
        hand_on_turn(l, lane);
        if (!more)
            return;
    }
}

// The lanes' slots as huge pages where the system gives them (a hint, which
// it may ignore): one fault for all of them instead of one a page, which
// many lanes would otherwise take at once as they start. Only runs on
// several cores ask, for which zeroing every slot pays.
void ask_huge_slots()
{
    static bool asked = false;
    if (!std::exchange(asked, true))
        ask_huge_pages(slots, sizeof slots);
}

// Set once a worker could not be started: the run stays on this thread.
bool threads_refused = false;

// Up to `threads` threads, this one among them, share the run: one other is
// started at once, and lane 0 starts the rest as the fit wants them, until
// one cannot be (a limit on threads or on memory); the run goes on with
// those that started. False says that not even the first other could be,
// before anything was read. A read that fails ends the reading; the chunks read
// before it are written, the other threads end, and only then is it
// reported, as a run on one core would have.
bool on_cores_or_terminate(int threads, input_stream& input, const open_file& output, const run_values& values,
                           std::int64_t& output_size)
{
    // A regular file is read at offsets from where its descriptor stands.
    off_t at = input.file.size_known && S_ISREG(input.file.opened.st_mode) ? lseek(input.file.fd, 0, SEEK_CUR) : -1;
    lanes l{.taking_part = std::min(2, threads),
            .count = threads,
            .by_offset = at >= 0,
            .input = input,
            .next_offset = at,
            .output_size = output_size,
            .output = output,
            .values = values};
    for (auto& next : l.successor)
        next.store(not_yet_read);
    ask_huge_slots();
    try {
        l.workers.reserve(static_cast<std::size_t>(threads - 1));
        l.workers.emplace_back(take_turns_or_terminate, std::ref(l), 1);
    } catch (const std::exception&) {
        threads_refused = true;
        return false;
    }
    take_turns_or_terminate(l, 0);
    for (auto& worker : l.workers)
        worker.join();
    if (failed(l.failure))
        terminate_failed_read(input.file, l.failure);
    output_size = l.output_size;
    return true;
}

// How many threads are started, this one included; the ring then takes as
// many of them as pay. Others pay once no set-up is left (the matrices are
// made, so every chunk is pure work) and two chunks or more are still to
// come: then one thread's read and write overlap another's.
int threads_worth_having(const input_stream& input, const run_values& values)
{
    static const int cores = std::min(usable_cores(), transform_lanes);
    if (cores < 2 || threads_refused || !transform_ready(values.encipher))
        return 1;
    if (!input.file.size_known)
        return cores;
    auto chunks_left = static_cast<std::uint64_t>(input.left) / chunk_capacity + 1;
    return static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(cores), chunks_left));
}

// An input whose size is not known ahead (a pipe, a FIFO, a file of procfs)
// that fills a whole chunk may go on as long as any file: from that chunk on
// it is planned as one long enough for the matrices, which then serve this
// chunk, and the next round finds the transform ready for the lanes, as a
// file's run does from its start.
void prepare_forms_for_stream(const input_stream& input, const chunk& c, const run_values& values)
{
    if (!input.file.size_known && c.whole)
        prepare_forms_for_run(values.encipher, std::numeric_limits<std::uint64_t>::max());
}

} // namespace

// On one core a chunk's progress updates come before its transform; on
// several, before its write. Either way they come in the same order, each
// before the bytes it announces reach the output.
std::int64_t write_later_blocks_or_terminate(input_stream& input, const open_file& output, const run_values& values,
                                             std::int64_t output_size)
{
    for (;;) {
        if (int threads = threads_worth_having(input, values);
            threads > 1 && on_cores_or_terminate(threads, input, output, values, output_size))
            return output_size;
        bool ended;
        blocks_read failure{};
        chunk c = read_chunk(input, output, 0, values, ended, failure);
        if (failed(failure))
            terminate_failed_read(input.file, failure);
        if (c.blocks == 0)
            return output_size;
        if (values.show_progress)
            progress_updates(c.blocks);
        prepare_forms_for_stream(input, c, values);
        transform_for_run(values.encipher, slots[0], blocks_to_write(c));
        write_chunk_or_terminate(c, slots[0], output, input, output_size);
        if (ended)
            return output_size;
    }
}
