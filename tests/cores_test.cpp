// Runs on several cores against runs on one: the same output, the same
// standard output, byte for byte, and both the cipher's own bytes.
#include "block_cipher.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <iterator>
#include <sched.h>

namespace {

int cores()
{
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// The transform in this process, on one thread: the fast forms it uses are
// held to the plain one by the sweep of the forms.
bytes transformed(const bytes& key, bytes data, bool encipher)
{
    schedule_key(key.data(), static_cast<std::int64_t>(key.size()));
    data.resize((data.size() + key.size() - 1) / key.size() * key.size(), 0);
    encipher ? encrypt_blocks(data.data(), data.size() / key.size())
             : decrypt_blocks(data.data(), data.size() / key.size());
    return data;
}

long threads_of(pid_t pid)
{
    return std::distance(fs::directory_iterator("/proc/" + std::to_string(pid) + "/task"), fs::directory_iterator());
}

struct observed_run {
    program_result result;
    long threads; // while it was held part way
};

struct Cores : files_test {
    Cores() : files_test(bytes{}, bytes{}) {}

    // Held part way, a run on several cores has started its threads: they
    // end only with the run. An emulator may have threads of its own, the
    // same in both runs.
    observed_run run_on(bool one_core, const std::vector<std::string>& args)
    {
        start_options options;
        options.one_core = one_core;
        started_run run = start(args, options);
        hold_mid_run(run);
        long threads = threads_of(run.pid);
        return {finish(run), threads};
    }
};

// Several chunks of 256 KiB and a part of one, at the sizes where the forms
// take the most and the least time per byte, and one not a multiple of 8.
TEST_F(Cores, EveryCoreGivesTheBytesOfOne)
{
    if (cores() < 2)
        GTEST_SKIP() << "one core: nothing to compare";
    bytes input = random_bytes((3 << 20) + 12345, 81);
    write_file(folder / "in", input);
    for (std::size_t n : {16u, 64u, 777u, 1000u, 1024u}) {
        key = mixing_key(n, static_cast<std::uint32_t>(n));
        write_file(folder / "key", key);
        bytes enciphered = transformed(key, input, true);
        for (const char* mode : {"C", "D"}) {
            bool encipher = mode[0] == 'C';
            const char* from = encipher ? "in" : "enciphered";
            bytes expected = encipher ? enciphered : transformed(key, enciphered, false);
            write_file(folder / "enciphered", enciphered);
            fs::remove(folder / "out");
            auto [all, all_threads] = run_on(false, {mode, "key", from, "out", "p"});
            bytes by_all = read_file(folder / "out");
            fs::remove(folder / "out");
            auto [one, one_threads] = run_on(true, {mode, "key", from, "out", "p"});
            EXPECT_EQ(all.status, 0) << mode << " n=" << n;
            EXPECT_GT(all_threads, one_threads) << mode << " n=" << n << ": no thread started";
            // Thousands of updates: compared whole, not printed.
            EXPECT_TRUE(all.out == one.out) << mode << " n=" << n << ": " << all.out.size() << " and " << one.out.size()
                                            << " bytes on standard output";
            EXPECT_TRUE(by_all == expected) << mode << " n=" << n;
            EXPECT_TRUE(read_file(folder / "out") == expected) << mode << " n=" << n;
        }
    }
}

// An input of unknown size, through a pipe, takes the lanes of a file from
// its first whole chunk on, at sizes where a chunk is too few blocks for the
// matrices to pay by itself as well: held once it has read most of its
// input, a run on every core has started its threads. Its output is that of
// the same file's run, and its progress in MiB that of a run on one core.
TEST_F(Cores, StreamTakesTheLanesOfAFile)
{
    if (cores() < 2)
        GTEST_SKIP() << "one core: nothing to compare";
    bytes input = random_bytes((3 << 19) + 4321, 84);
    for (std::size_t n : {64u, 777u, 1024u}) {
        key = mixing_key(n, static_cast<std::uint32_t>(n));
        write_file(folder / "key", key);
        write_file(folder / "in", input);
        fs::remove(folder / "enciphered");
        ASSERT_EQ(run({"C", "key", "in", "enciphered"}).status, 0) << "n=" << n;
        for (const char* mode : {"C", "D"}) {
            const char* from = mode[0] == 'C' ? "in" : "enciphered";
            fs::remove(folder / "by file");
            ASSERT_EQ(run({mode, "key", from, "by file"}).status, 0) << mode << " n=" << n;
            bytes stream = read_file(folder / from);
            std::string first(stream.begin(), stream.begin() + (1 << 20)),
                rest(stream.begin() + (1 << 20), stream.end());
            observed_run runs[2];
            for (bool one_core : {false, true}) {
                fs::remove(folder / "out");
                start_options options;
                options.one_core = one_core;
                started_run started = start({mode, "key", "/dev/stdin", "out", "p"}, options);
                give(started, first);
                hold_on_input(started);
                long threads = threads_of(started.pid);
                give(started, rest);
                runs[one_core] = {finish(started), threads};
                EXPECT_EQ(runs[one_core].result.status, 0) << mode << " n=" << n;
                EXPECT_TRUE(read_file(folder / "out") == read_file(folder / "by file"))
                    << mode << " n=" << n << (one_core ? " on one core" : " on all cores");
            }
            EXPECT_GT(runs[0].threads, runs[1].threads) << mode << " n=" << n << ": no thread started";
            EXPECT_EQ(runs[0].result.out, runs[1].result.out) << mode << " n=" << n;
        }
    }
}

// A key that changes nothing deciphers by copying, and the threads still
// share the reads and writes: the copy is whole and in order.
TEST_F(Cores, CopyingIsSharedTooAndStaysInOrder)
{
    if (cores() < 2)
        GTEST_SKIP() << "one core: nothing to compare";
    bytes input = random_bytes((3 << 20) + 777, 83);
    write_file(folder / "in", input);
    write_file(folder / "key", bytes{0x5a});
    auto [all, all_threads] = run_on(false, {"D", "key", "in", "out", "p"});
    bytes by_all = read_file(folder / "out");
    fs::remove(folder / "out");
    auto [one, one_threads] = run_on(true, {"D", "key", "in", "out", "p"});
    EXPECT_EQ(all.status, 0);
    EXPECT_GT(all_threads, one_threads) << "no thread started";
    EXPECT_TRUE(all.out == one.out);
    EXPECT_TRUE(by_all == input);
    EXPECT_TRUE(read_file(folder / "out") == input);
}

// The program's own runs give the recorded outputs, on all cores and on one,
// and under every cap on the instruction sets, which rules out the faster
// forms one after the other.
TEST_F(Cores, RunsGiveTheRecordedBytes)
{
#if defined(__x86_64__)
    const char* caps[] = {nullptr, "gfni", "avx512", "avx2", "ssse3", "portable"};
#elif defined(__aarch64__)
    const char* caps[] = {nullptr, "neon", "portable"};
#else
    const char* caps[] = {nullptr, "portable"};
#endif
    for (const auto& recorded : recorded_outputs) {
        write_file(folder / "key", random_bytes(recorded.n, recorded.key_seed));
        write_file(folder / "in", random_bytes(recorded_blocks * recorded.n, recorded.input_seed));
        for (const char* cap : caps)
            for (bool one_core : {false, true})
                for (const char* mode : {"C", "D"}) {
                    if (cap != nullptr && one_core)
                        continue;
                    fs::remove(folder / "out");
                    start_options options;
                    options.one_core = one_core;
                    options.instruction_sets = cap;
                    started_run started = start({mode, "key", "in", "out"}, options);
                    std::string what = std::string(mode) + " n=" + std::to_string(recorded.n) +
                                       (one_core ? " on one core" : " on all cores") +
                                       (cap ? std::string(" under TESSARINE_ISA=") + cap : "");
                    EXPECT_EQ(finish(started).status, 0) << what;
                    EXPECT_EQ(digest(read_file(folder / "out")),
                              mode[0] == 'C' ? recorded.enciphered : recorded.deciphered)
                        << what;
                }
    }
}

// Where no thread can be had, for want of memory for its stack or for its
// state, neither the matrices' second thread nor the run's: the run stays
// on this thread, to the same bytes, in both directions, on either side of
// the block size from which the matrices take two threads.
TEST_F(Cores, NoThreadToBeHadStillGivesTheBytesOfOne)
{
    if (cores() < 2)
        GTEST_SKIP() << "one core: no thread is started anyway";
    if (!threads_are_its_own())
        GTEST_SKIP() << "an emulator or a sanitizer makes the threads and the allocator its own way";
    bytes input = random_bytes((1 << 20) + 4321, 82);
    write_file(folder / "in", input);
    for (std::size_t n : {64u, 128u, 777u, 1024u}) {
        key = mixing_key(n, static_cast<std::uint32_t>(n));
        write_file(folder / "key", key);
        bytes enciphered = transformed(key, input, true);
        write_file(folder / "enciphered", enciphered);
        for (bool no_memory : {false, true})
            for (const char* mode : {"C", "D"}) {
                bool encipher = mode[0] == 'C';
                const char* from = encipher ? "in" : "enciphered";
                std::string what = std::string(mode) + " n=" + std::to_string(n) +
                                   (no_memory ? ", no memory for a thread's state" : ", no room for a stack");
                fs::remove(folder / "out");
                start_options options;
                (no_memory ? options.no_small_memory : options.no_threads) = true;
                started_run started = start({mode, "key", from, "out"}, options);
                program_result r = finish(started);
                EXPECT_EQ(r.status, 0) << what << ": " << r.err;
                EXPECT_EQ(r.out, summary(encipher, "key", from, "out") + completion(encipher)) << what;
                EXPECT_TRUE(read_file(folder / "out") == (encipher ? enciphered : transformed(key, enciphered, false)))
                    << what;
            }
    }
}

} // namespace
