#include "chunks.h"

#include "../cipher/block_cipher.h"
#include "progress.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

namespace {

// Whole blocks travel between the files in chunks of 256 KiB, small enough
// to stay in cache from the read through the transform to the write.
constexpr std::size_t chunk_capacity = 1 << 18;
// Enough for one chunk in each lane's transform, one being read and one
// being written. Slots never used are never touched.
constexpr int max_slots = transform_lanes + 2;
alignas(64) std::uint8_t slots[max_slots][chunk_capacity];
std::size_t slot_present[max_slots]; // bytes from the start with their pages

// Slot `slot`, its first `bytes` present: a read into pages not yet there
// would fault on each of them.
std::uint8_t* slot_for(int slot, std::size_t bytes)
{
    if (slot_present[slot] < bytes) {
        populate_pages(slots[slot], bytes);
        slot_present[slot] = bytes;
    }
    return slots[slot];
}

struct chunk {
    std::size_t blocks; // read, the last one perhaps partly filled; 0 at the end
    bool cut;           // a ciphertext of unknown length cut inside its last block
};

// A ciphertext whose length was not known ahead: its whole blocks are
// written, the cut one is not, and then the run is refused. Nothing is read
// after a cut block, nor after the end, nor after a read that failed, which
// gives no blocks and leaves its reason in `failure`.
chunk read_chunk(input_stream& input, int slot, const run_values& values, bool& ended, blocks_read& failure)
{
    auto n = static_cast<std::size_t>(block_size());
    // 262 blocks of 1000 bytes would be a batch of 256 and one of 6 padded
    // to 256: whole batches only, 256 blocks.
    static_assert(chunk_capacity / max_block_size >= largest_batch_blocks);
    std::size_t blocks = chunk_capacity / n / largest_batch_blocks * largest_batch_blocks;
    // The last block read may be one past the measured size: an input that grew.
    std::size_t owed = input.file.size_known ? blocks_holding(static_cast<std::uint64_t>(input.left)) + 1 : blocks;
    std::uint8_t* into = slot_for(slot, std::min(blocks, owed) * n);
    blocks_read got = read_blocks(input, into, blocks);
    if (failed(got)) {
        failure = got;
        ended = true;
        return {0, false};
    }
    chunk read{static_cast<std::size_t>(blocks_holding(got.bytes)), !values.encipher && got.bytes % n != 0};
    ended = got.bytes == 0 || read.cut;
    return read;
}

std::size_t blocks_to_write(const chunk& c) { return c.blocks - (c.cut ? 1 : 0); }

void write_chunk(const chunk& c, const std::uint8_t* bytes, const open_file& output, const input_stream& input)
{
    auto n = static_cast<std::size_t>(block_size());
    write_or_terminate(output, bytes, blocks_to_write(c) * n);
    if (c.cut)
        refuse_partial_ciphertext(input.file.path);
}

// --- Several cores -------------------------------------------------------
// This thread reads chunks ahead into a ring of slots and writes them back
// in the order they were read; workers transform whatever has been read.
// A slot is read into again only once its chunk is written.

struct ring {
    std::mutex lock;
    std::condition_variable readable, transformed;
    chunk chunks[max_slots];
    bool done[max_slots];
    std::uint64_t read = 0, claimed = 0, written = 0; // chunks, counted from the first
    bool closing = false;
    int size;
    bool encipher;
};

void transform_chunks(ring& r, int lane)
{
    std::unique_lock hold(r.lock);
    for (;;) {
        r.readable.wait(hold, [&r] { return r.closing || r.claimed < r.read; });
        if (r.claimed == r.read)
            return;
        int slot = static_cast<int>(r.claimed++ % static_cast<std::uint64_t>(r.size));
        std::size_t blocks = blocks_to_write(r.chunks[slot]);
        hold.unlock();
        transform_blocks_in_lane(r.encipher, slots[slot], blocks, lane);
        hold.lock();
        r.done[slot] = true;
        r.transformed.notify_all();
    }
}

// Everything the reading and writing side works with.
struct writer {
    ring& r;
    input_stream& input;
    const open_file& output;
    const run_values& values;
};

// The next chunk, once transformed: its progress updates, then its bytes.
void write_next(writer& w)
{
    ring& r = w.r;
    int slot = static_cast<int>(r.written % static_cast<std::uint64_t>(r.size));
    chunk c;
    {
        std::unique_lock hold(r.lock);
        r.transformed.wait(hold, [&r, slot] { return r.done[slot]; });
        c = r.chunks[slot];
    }
    if (w.values.show_progress)
        progress_updates(c.blocks);
    write_chunk(c, slots[slot], w.output, w.input);
    r.written++;
}

void read_ahead(writer& w, bool& ended, blocks_read& failure)
{
    ring& r = w.r;
    int slot = static_cast<int>(r.read % static_cast<std::uint64_t>(r.size));
    chunk c = read_chunk(w.input, slot, w.values, ended, failure);
    if (c.blocks == 0)
        return;
    std::lock_guard hold(r.lock);
    r.chunks[slot] = c;
    r.done[slot] = false;
    r.read++;
    r.readable.notify_one();
}

// Set once a worker could not be started: the run stays on this thread.
bool threads_refused = false;

// Workers are started until one cannot be (a limit on threads or on memory):
// the run goes on with those that started, and false says none did, before
// anything was read. A read that fails ends the reading; the chunks read
// before it are written, the workers stopped, and only then is it reported,
// as a run on one core would have.
bool on_cores(int workers, input_stream& input, const open_file& output, const run_values& values)
{
    ring r;
    r.size = workers + 2;
    r.encipher = values.encipher;
    std::vector<std::thread> threads;
    try {
        threads.reserve(static_cast<std::size_t>(workers));
        for (int lane = 0; lane < workers; lane++)
            threads.emplace_back(transform_chunks, std::ref(r), lane);
    } catch (const std::exception&) {
        threads_refused = true;
        if (threads.empty())
            return false;
    }
    writer w{r, input, output, values};
    bool ended = false;
    blocks_read failure{};
    for (;;) {
        while (!ended && r.read - r.written < static_cast<std::uint64_t>(r.size))
            read_ahead(w, ended, failure);
        if (r.written == r.read)
            break;
        write_next(w);
    }
    {
        std::lock_guard hold(r.lock);
        r.closing = true;
        r.readable.notify_all();
    }
    for (auto& thread : threads)
        thread.join();
    if (failed(failure))
        report_failed_read(input.file, failure);
    return true;
}

// The cores this process may run on (its affinity mask: taskset and cpusets
// count), at least 1.
int usable_cores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Threads pay once no set-up is left (the matrices are made, so every chunk
// is pure work), there is work (the key changes the blocks), the form costs
// more per byte than handing chunks over does, and two chunks or more are
// still to come.
int workers_worth_starting(const input_stream& input, const run_values& values)
{
    static const int cores = std::min(usable_cores(), transform_lanes);
    if (cores < 2 || threads_refused || !transform_ready(values.encipher) ||
        classify_key() == key_class::changes_nothing || !workers_pay())
        return 1;
    if (!input.file.size_known)
        return cores;
    auto chunks_left = static_cast<std::uint64_t>(input.left) / chunk_capacity + 1;
    return static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(cores), chunks_left));
}

} // namespace

// On one core a chunk's progress updates come before its transform; on
// several, before its write. Either way they come in the same order, each
// before the bytes it announces reach the output.
void later_blocks(input_stream& input, const open_file& output, const run_values& values)
{
    for (;;) {
        if (int workers = workers_worth_starting(input, values);
            workers > 1 && on_cores(workers, input, output, values))
            return;
        bool ended;
        blocks_read failure{};
        chunk c = read_chunk(input, 0, values, ended, failure);
        if (failed(failure))
            report_failed_read(input.file, failure);
        if (c.blocks == 0)
            return;
        if (values.show_progress)
            progress_updates(c.blocks);
        transform_for_run(values.encipher, slots[0], blocks_to_write(c));
        write_chunk(c, slots[0], output, input);
        if (ended)
            return;
    }
}
