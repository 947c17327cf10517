// Throughput of each form of the transform inside one process, at the block
// sizes of the main benchmark: the figures for the forms that a machine
// without AVX-512 would run. Build with -DTESSARINE_BENCH=ON.
#include "bit_matrix.h"
#include "copied_bits.h"
#include "form_dispatch.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

void transform_throughput(benchmark::State& state, const transform_form& form, bool encipher)
{
    if (!form_available(form)) {
        state.SkipWithError("this processor cannot run this form");
        return;
    }
    auto n = static_cast<std::size_t>(state.range(0));
    if (!form_serves(form, static_cast<int>(n))) {
        state.SkipWithError("this form does not take blocks of this size");
        return;
    }
    std::mt19937 generator(static_cast<unsigned>(n));
    std::vector<std::uint8_t> key(n), blocks(n * 2048);
    for (auto& b : key)
        b = static_cast<std::uint8_t>(generator());
    for (auto& b : blocks)
        b = static_cast<std::uint8_t>(generator());
    schedule_key(key.data(), static_cast<std::int64_t>(n));
    if (!form_serves_key(form)) {
        state.SkipWithError("this form serves only some keys, and not a random one");
        return;
    }
    std::size_t count = &form == &form_named("plain") ? 1 : 2048;
    transform_blocks_with(form, encipher, blocks.data(), count); // set-up outside the timing
    for (auto _ : state) {
        transform_blocks_with(form, encipher, blocks.data(), count);
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<benchmark::IterationCount>(count * n));
}

// What a run waits for before its first block: the key scheduled and the
// form's matrices made, from two keys in turn so that nothing is kept.
void set_up(benchmark::State& state, const transform_form& form, bool encipher)
{
    if (!form_available(form)) {
        state.SkipWithError("this processor cannot run this form");
        return;
    }
    auto n = static_cast<std::size_t>(state.range(0));
    if (!form_serves(form, static_cast<int>(n))) {
        state.SkipWithError("this form does not take blocks of this size");
        return;
    }
    std::mt19937 generator(static_cast<unsigned>(n));
    std::vector<std::uint8_t> keys[2] = {std::vector<std::uint8_t>(n), std::vector<std::uint8_t>(n)};
    for (auto& key : keys)
        for (auto& b : key)
            b = static_cast<std::uint8_t>(generator());
    int turn = 0;
    for (auto _ : state) {
        const auto& key = keys[turn ^= 1];
        schedule_key(key.data(), static_cast<std::int64_t>(n));
        prepare_matrices(encipher, form.packing);
        benchmark::DoNotOptimize(&matrices);
    }
}

// A short run at 1024 enciphering with this form, as the program takes it
// from a fresh key: a run of fewer blocks than pay for the matrices
// screens the key and takes the direct form; a longer one makes the
// matrices, counts the copied bits from them and transforms with the form.
void short_run(benchmark::State& state, const transform_form& form)
{
    if (!form_available(form)) {
        state.SkipWithError("this processor cannot run this form");
        return;
    }
    auto count = static_cast<std::size_t>(state.range(0));
    std::mt19937 generator(1024);
    std::vector<std::uint8_t> keys[2] = {std::vector<std::uint8_t>(max_block_size),
                                         std::vector<std::uint8_t>(max_block_size)};
    std::vector<std::uint8_t> blocks(count * max_block_size);
    for (auto& key : keys)
        for (auto& b : key)
            b = static_cast<std::uint8_t>(generator());
    for (auto& b : blocks)
        b = static_cast<std::uint8_t>(generator());
    int turn = 0;
    for (auto _ : state) {
        schedule_key(keys[turn ^= 1].data(), max_block_size);
        if (count < max_block_size / 2 + 16) {
            benchmark::DoNotOptimize(rows_copying_one_bit_at_most());
            transform_blocks_with(form_named("direct"), true, blocks.data(), count);
        } else {
            transform_blocks_with(form, true, blocks.data(), count);
            benchmark::DoNotOptimize(rows_copying_one_bit(form.packing));
        }
        benchmark::DoNotOptimize(blocks.data());
    }
}

// The block sizes of the throughput benchmarks: the main benchmark's, those
// around the byte-mask forms' largest, and 512, where the four Russians
// forms' byte tables have taken over on every width of word.
constexpr int throughput_sizes[] = {16, 24, 32, 40, 48, 56, 64, 256, 512, 1000, 1024};

// Per block size, the first matrix form of the table that this processor
// runs and that takes that size: the one runs use.
std::string forms_of_runs()
{
    std::string named;
    for (int n : throughput_sizes)
        for (const auto& form : transform_forms())
            if (form.packing != matrix_packing::none && form_available(form) && form_serves(form, n)) {
                named += (named.empty() ? "" : ", ") + std::to_string(n) + ": " + form.name;
                break;
            }
    return named;
}

// The console's report, and then per block size the fastest form measured
// enciphering next to the one the table picks, each with its GB/s: where
// they differ, a form's range in the table is to be looked at.
class picks_reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& reports) override
    {
        ConsoleReporter::ReportRuns(reports);
        for (const auto& run : reports) {
            std::string name = run.benchmark_name();
            auto slash = name.find('/');
            auto rate = run.counters.find("bytes_per_second");
            if (run.error_occurred || run.run_type != Run::RT_Iteration || rate == run.counters.end() ||
                slash == std::string::npos || (!name.starts_with("matrix_") && !name.starts_with("byte_masks_")))
                continue;
            std::string form = name.substr(0, slash);
            if (!form.ends_with("_encipher"))
                continue;
            form.resize(form.size() - std::string_view("_encipher").size());
            rates[std::stoi(name.substr(slash + 1))][form] = rate->second / 1e9;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        auto& out = GetOutputStream();
        out << "\nenciphering, GB/s: the fastest form measured, and the one the table picks (0: not measured)\n";
        for (const auto& [n, by_form] : rates) {
            auto fastest = by_form.begin();
            for (auto at = by_form.begin(); at != by_form.end(); ++at)
                if (at->second > fastest->second)
                    fastest = at;
            std::string picked = picked_at(n);
            auto rate = by_form.find(picked);
            char line[256];
            std::snprintf(line, sizeof line, "%5d: fastest %-20s %6.3f, table %-20s %6.3f%s\n", n,
                          fastest->first.c_str(), fastest->second, picked.c_str(),
                          rate == by_form.end() ? 0.0 : rate->second, picked == fastest->first ? "" : "  <- differs");
            out << line;
        }
    }

  private:
    static std::string picked_at(int n)
    {
        for (const auto& form : transform_forms())
            if (form.packing != matrix_packing::none && form_available(form) && form_serves(form, n))
                return form.name;
        return "none";
    }
    std::map<int, std::map<std::string, double>> rates;
};

// --tables=32 or --tables=48, before Google Benchmark's own flags: the
// four Russians forms' tables of one pass fixed to that many KiB, where
// they would fill what this processor's L1 holds, so that two fills can be
// set side by side on one machine.
void fix_fill_if_asked(int& argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        std::string_view arg = argv[i];
        if (arg != "--tables=32" && arg != "--tables=48")
            continue;
        fix_four_russians_fill(arg == "--tables=32" ? table_fill::kib_32 : table_fill::kib_48);
        for (int j = i; j + 1 < argc; j++)
            argv[j] = argv[j + 1];
        argc--, i--;
    }
}

} // namespace

// Every form of the table this processor runs, both directions; the context
// names the ones runs use here.
int main(int argc, char** argv)
{
    // As in a run: the forms under the cap alone are available.
    if (const char* cap = std::getenv("TESSARINE_ISA"); cap != nullptr && !cap_instruction_sets(cap)) {
        std::fprintf(stderr, "TESSARINE_ISA=%s: none of %s\n", cap, instruction_set_list());
        return 2;
    }
    fix_fill_if_asked(argc, argv);
    // Another format (the JSON of bench/run_benchmark.py) is reported as it
    // is; Google Benchmark takes its flags out of argv.
    bool console = true;
    for (int i = 1; i < argc; i++)
        console = console && !std::string_view(argv[i]).starts_with("--benchmark_format");
    for (const auto& form : transform_forms())
        for (bool encipher : {true, false}) {
            auto* benchmark =
                benchmark::RegisterBenchmark((std::string(form.name) + (encipher ? "_encipher" : "_decipher")).c_str(),
                                             transform_throughput, std::cref(form), encipher);
            for (int n : throughput_sizes)
                benchmark->Arg(n);
        }
    for (const auto& form : transform_forms())
        if (form.packing != matrix_packing::none)
            for (bool encipher : {true, false})
                benchmark::RegisterBenchmark(
                    (std::string("set_up_") + form.name + (encipher ? "_encipher" : "_decipher")).c_str(), set_up,
                    std::cref(form), encipher)
                    ->Arg(16)
                    ->Arg(256)
                    ->Arg(1024)
                    ->Unit(benchmark::kMicrosecond);
    for (const auto& form : transform_forms())
        if (form.packing != matrix_packing::none && form_serves(form, max_block_size))
            benchmark::RegisterBenchmark((std::string("short_run_") + form.name).c_str(), short_run, std::cref(form))
                ->Arg(1)
                ->Arg(600)
                ->Unit(benchmark::kMicrosecond);
    benchmark::AddCustomContext("form_of_runs", forms_of_runs());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    picks_reporter picks;
    if (console)
        benchmark::RunSpecifiedBenchmarks(&picks);
    else
        benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
