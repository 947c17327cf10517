#!/usr/bin/env python3
"""Times tessarine against the floor, openssl and cat in one run and prints the ratios.

The floor is bench/floor.cpp, built with the benchmarks: it reads 256 KiB
and writes it back, nothing else, which any program that moves a file
through user space pays. Every command runs as a whole process, in turn
with the others, several times; the table shows medians of wall time. A
case on fewer cores ("on one core", "2 cores") is started with its
affinity set to them, as on a machine with that many: taskset would add
the start of one more program to its time.

Every command of every comparison is started the same way: its output file
is removed first, outside the timed span; then /bin/sh -c 'exec "$@"' runs
it with standard input from /dev/null and standard output to /dev/null, or,
for cat, to its output file, which that shell creates inside the timed span
as the other programs create theirs. Usage:

    bench/run_benchmark.py [--tessarine build/tessarine] [--floor build-bench/bench/floor] [--mib 64] [--runs 7]
                           [--forms build-bench/bench/forms_benchmark]

It first prints the goals' tables: enciphering files on every core the
process may run on, on them with TESSARINE_ISA=avx2 (as a processor without
GFNI or AVX-512 runs), and on 2 cores, against the floor; from a pipe (cat
FILE | tessarine C KEY /dev/stdin OUT) against the floor reading the same
pipe; and every core against 1, 2 and 4 of them, with and without the cap.

With the forms benchmark at hand, it then gives one table per block size:
the runs against the floor, the form that runs use there on this machine,
and each form's throughput inside one process on one core.
"""
import json
import argparse
import os
import secrets
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


LAUNCH = ["/bin/sh", "-c", 'exec "$@" </dev/null >"$0"']
HOW = "each command started as /bin/sh -c 'exec \"$@\" </dev/null >OUT' (OUT /dev/null, or cat's output file), " \
      "its output removed beforehand, outside the timed span"


# A pipe's reader started the same way, with cat of the input as its writer.
PIPED = ["/bin/sh", "-c", 'cat "$0" | "$@" >/dev/null']


def timed(command, output=None, cap=None, piped_from=None, cpus=None):
    """Wall time of one whole process started as every other one is (LAUNCH);
    `output` names a file that becomes its standard output, created by that
    shell inside the timed span, as `cmd > output` would. `cap` is the
    TESSARINE_ISA of the run; `piped_from` a file that cat pipes into its
    standard input instead of /dev/null; `cpus` the cores it may run on, set
    as the child is made, as taskset would but without a program more to
    start inside the timed span."""
    env = dict(os.environ)
    env.pop("TESSARINE_ISA", None)
    if cap:
        env["TESSARINE_ISA"] = cap
    launch = PIPED + [piped_from] if piped_from else LAUNCH + [output or os.devnull]
    # The child takes this process's affinity when it is made; a preexec_fn
    # would make Python fork the slow way instead.
    everywhere = os.sched_getaffinity(0)
    if cpus:
        os.sched_setaffinity(0, cpus)
    try:
        start = time.perf_counter()
        child = subprocess.Popen(launch + list(command), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=env)
    finally:
        os.sched_setaffinity(0, everywhere)
    status = child.wait()
    elapsed = time.perf_counter() - start
    if status != 0:
        raise subprocess.CalledProcessError(status, command)
    return elapsed


def processor_flags():
    try:
        with open("/proc/cpuinfo") as f:
            return next((line.split(":", 1)[1].split() for line in f if line.startswith("flags")), [])
    except OSError:
        return []


# The goals of whole runs against the one-thread floor, 64 MiB: on every
# core the process may run on, on them capped at AVX2 (as a machine without
# GFNI), and on 2 cores. The uncapped rows are set for a processor with GFNI.
GOAL_SIZES = (16, 64, 256, 1000, 1024)
FILE_GOALS = {
    "all cores": {16: 1.0, 64: 1.0, 256: 1.0, 1000: 1.1, 1024: 1.1},
    "all cores, avx2": {16: 1.0, 64: 1.0, 256: 1.1, 1000: 1.3, 1024: 1.3},
    "2 cores": {16: 1.05, 64: 1.1, 256: 1.25, 1000: 2.3, 1024: 2.3},
}
# From a pipe, against the floor reading the same pipe, all cores.
PIPE_GOALS = {16: 1.1, 256: 1.1, 1000: 1.3, 1024: 1.3}
# All cores against fewer, with and without the cap.
FEWER_CORES, FEWER_SIZES, FEWER_GOAL = (1, 2, 4), (16, 256, 1024), 1.03


def peak_kib(command):
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    return int(out.stderr.strip().splitlines()[-1])


def goal_cell(ratio, goal):
    return f"{ratio:.2f}" if goal is None else f"{ratio:.2f} ({'yes' if ratio <= goal else 'NO'} <= {goal})"


def goals_tables(m, a, cores, gfni):
    """The goals as the issue sets them, each cell the median ratio and
    whether it meets its goal."""
    print(f"goals: time / one-thread floor, medians ({cores} cores here; the uncapped goals are set for GFNI, "
          f"{'which this processor has' if gfni else 'which this processor LACKS'})")
    print("| | " + " | ".join(str(n) for n in GOAL_SIZES) + " |")
    print("|---|" + "---|" * len(GOAL_SIZES))
    for row, goals in FILE_GOALS.items():
        name = {"all cores": f"all cores ({cores})", "all cores, avx2": f"all cores ({cores}), TESSARINE_ISA=avx2",
                "2 cores": "2 cores"}[row]
        key = {"all cores": "enc{}", "all cores, avx2": "enc{} avx2", "2 cores": "enc{} on 2"}[row]
        # On 2 cores or fewer, all of them are the 2 cores.
        cells = [goal_cell(m.get(key.format(n), m[f"enc{n}"]) / a["floor"], goals[n]) for n in GOAL_SIZES]
        print(f"| {name} | " + " | ".join(cells) + " |")
    print()
    print("from a pipe (cat FILE | ...), against the floor reading the same pipe, all cores")
    print("| | " + " | ".join(str(n) for n in PIPE_GOALS) + " |")
    print("|---|" + "---|" * len(PIPE_GOALS))
    for mode in ("enc", "dec"):
        cells = [goal_cell(m[f"{mode}{n} pipe"] / a["pipe floor"], PIPE_GOALS[n]) for n in PIPE_GOALS]
        print(f"| {'encipher' if mode == 'enc' else 'decipher'} | " + " | ".join(cells) + " |")
    print()
    print(f"all cores ({cores}) / fewer cores, goal <= {FEWER_GOAL}")
    print("| | " + " | ".join(f"÷ {k} at {n}" for n in FEWER_SIZES for k in FEWER_CORES if k < cores) + " |")
    print("|---|" + "---|" * sum(1 for _ in FEWER_SIZES for k in FEWER_CORES if k < cores))
    for cap in ("", " avx2"):
        cells = [goal_cell(m[f"enc{n}{cap}"] / m[f"enc{n}{cap} on {k}"], FEWER_GOAL) for n in FEWER_SIZES
                 for k in FEWER_CORES if k < cores]
        print(f"| {'uncapped' if not cap else 'TESSARINE_ISA=avx2'} | " + " | ".join(cells) + " |")
    print()


class Case:
    def __init__(self, name, run, prepare=lambda: None):
        self.name, self.run, self.prepare, self.times = name, run, prepare, []

    def once(self):
        self.prepare()
        self.times.append(self.run())

    def median(self):
        return statistics.median(self.times)


def forms_rates(forms, one_core, sizes):
    """GB/s of each form this processor runs, per block size and direction,
    on one core, and the form that runs use at each size."""
    out = subprocess.run(["taskset", "-c", ",".join(str(c) for c in one_core), forms, "--benchmark_format=json", "--benchmark_min_time=0.2",
                                     "--benchmark_filter=^(direct|matrix_[a-z0-9]+|byte_masks_[a-z0-9]+)_"
                                     "(en|de)cipher/(" + "|".join(str(n) for n in sizes) + ")$"],
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                         check=True)
    report = json.loads(out.stdout)
    rates = {}
    for b in report["benchmarks"]:
        if "bytes_per_second" in b:
            name, n = b["name"].split("/")[:2]
            rates[(name, int(n))] = b["bytes_per_second"] / 1e9
    used = {}
    for pair in report["context"].get("form_of_runs", "").split(", "):
        if ": " in pair:
            n, name = pair.split(": ")
            used[int(n)] = name
    return rates, used


def combined_table(m, a, rates, used, sizes, mib):
    """Per block size in one table: the runs against the floor, the form that
    runs use, and each form's GB/s enciphering inside one process, one core."""
    forms = [name for name in dict.fromkeys(name for name, _ in rates) if name.endswith("_encipher")]
    heads = [name[:-len("_encipher")] for name in forms]
    print(f"per block size: enciphering {mib} MiB against the floor, and each form's GB/s enciphering inside one "
          "process on one core (- where a form does not take the size)")
    print("| n | x floor | x floor, one core | form of runs | " + " | ".join(heads) + " |")
    print("|---|---|---|---|" + "---|" * len(heads))
    for n in sizes:
        cells = [f"{rates[(f, n)]:.2f}" if (f, n) in rates else "-" for f in forms]
        print(f"| {n} | {m[f'enc{n}'] / a['floor']:.2f} | {m[f'enc{n} one core'] / a['floor']:.2f} | "
              f"{used.get(n, '?')} | " + " | ".join(cells) + " |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tessarine", default="build/tessarine")
    parser.add_argument("--floor", default="build-bench/bench/floor",
                        help="the read/write program built with the benchmarks (bench/floor.cpp)")
    parser.add_argument("--forms", default="build-bench/bench/forms_benchmark",
                        help="the in-process benchmark of the forms (bench/forms_benchmark.cpp); skipped if absent")
    parser.add_argument("--mib", type=int, default=64)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    tessarine, floor = os.path.abspath(args.tessarine), os.path.abspath(args.floor)
    usable = sorted(os.sched_getaffinity(0))
    on_cores = lambda k: set(usable[:k])
    one_core = on_cores(1)
    cores = len(usable)

    work = tempfile.mkdtemp(prefix="tessarine-bench-")
    try:
        path = lambda name: os.path.join(work, name)
        with open(path("in"), "wb") as f:
            for _ in range(args.mib):
                f.write(secrets.token_bytes(1 << 20))
        for name, size in (("one", 1024), ("six hundred", 600 * 1024)):
            with open(path(name), "wb") as f:
                f.write(secrets.token_bytes(size))

        def remove(name):
            return lambda: os.path.exists(path(name)) and os.remove(path(name))

        # Every output is removed before its run, outside the timed span, so
        # that no run pays for freeing the pages of the one before.
        anchors = {
            "floor": Case("floor", lambda: timed([floor, path("in"), path("floor.out")]), remove("floor.out")),
            "openssl": Case("openssl", lambda: timed(
                ["openssl", "enc", "-aes-256-ctr", "-K", secrets.token_hex(32), "-iv", secrets.token_hex(16),
                 "-in", path("in"), "-out", path("openssl.out")]), remove("openssl.out")),
            "cat": Case("cat", lambda: timed(["cat", path("in")], path("cat.out")), remove("cat.out")),
            "cat one": Case("cat one", lambda: timed(["cat", path("one")], path("cat.out")), remove("cat.out")),
            "cat 600": Case("cat 600", lambda: timed(["cat", path("six hundred")], path("cat.out")),
                            remove("cat.out")),
            "pipe floor": Case("pipe floor", lambda: timed([floor, "/dev/stdin", path("floor.out")],
                                                           piped_from=path("in")), remove("floor.out")),
        }

        cases = {}  # name: (label, case, command)

        def add(name, label, command, cpus=None, cap=None, piped_from=None):
            output = os.path.basename(command[4])
            cases[name] = (label, Case(name, lambda: timed(command, cap=cap, piped_from=piped_from, cpus=cpus),
                                       remove(output)), command)

        sizes = (16, 32, 64, 256, 1000, 1024)
        for n in (1,) + sizes:
            # Random bytes, 0x80 and above included, readable by the owner alone
            # as a key should be: the runs print nothing on standard error.
            with open(os.open(path(f"key{n}"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as f:
                f.write(secrets.token_bytes(n))
        # A key of one byte enciphers nothing (it is refused), and deciphers
        # by copying.
        add("dec1", "decipher, block size 1", [tessarine, "D", path("key1"), path("in"), path("dec1")])
        for n in sizes:
            enc = [tessarine, "C", path(f"key{n}"), path("in"), path(f"enc{n}")]
            add(f"enc{n}", f"encipher, block size {n}", enc)
            add(f"enc{n} one core", f"encipher, {n}, one core", enc[:4] + [path(f"enc{n}c")], one_core)
            add(f"dec{n}", f"decipher, block size {n}", [tessarine, "D", path(f"key{n}"), path(f"enc{n}"),
                                                         path(f"dec{n}")])
            if n == 16:  # the progress display; its output goes where the others' does, to /dev/null
                add("enc16p", "encipher, 16, with p", enc[:4] + [path("enc16p"), "p"])
            if n in GOAL_SIZES:
                add(f"enc{n} avx2", f"encipher, {n}, avx2", enc[:4] + [path(f"enc{n}x")], cap="avx2")
                for k in (2,) + FEWER_CORES:
                    if k < cores and f"enc{n} on {k}" not in cases and (k == 2 or n in FEWER_SIZES):
                        add(f"enc{n} on {k}", f"encipher, {n}, {k} cores", enc[:4] + [path(f"enc{n}k{k}")],
                            on_cores(k))
                    if k < cores and n in FEWER_SIZES and f"enc{n} avx2 on {k}" not in cases:
                        add(f"enc{n} avx2 on {k}", f"encipher, {n}, avx2, {k} cores",
                            enc[:4] + [path(f"enc{n}xk{k}")], on_cores(k), cap="avx2")
            if n in PIPE_GOALS:
                add(f"enc{n} pipe", f"encipher, {n}, from a pipe", enc[:3] + ["/dev/stdin", path(f"enc{n}p")],
                    piped_from=path("in"))
                add(f"dec{n} pipe", f"decipher, {n}, from a pipe", [tessarine, "D", path(f"key{n}"), "/dev/stdin",
                                                                    path(f"dec{n}p")], piped_from=path(f"enc{n}"))
        add("six hundred", "600 blocks, 1024-byte key",
            [tessarine, "C", path("key1024"), path("six hundred"), path("six.out")])
        add("one", "one block, 1024-byte key", [tessarine, "C", path("key1024"), path("one"), path("one.out")])

        timed(cases["enc16"][2])  # warm up
        os.remove(cases["enc16"][2][4])
        # Each round runs everything once, every other round in reverse order:
        # a run pays for the pages the runs before it left to write back, and
        # alternating spreads that over all cases alike.
        # The pipes decipher what the files' runs enciphered.
        for n in PIPE_GOALS:
            timed(cases[f"enc{n}"][2])
        order = [case for _, case, _ in cases.values()] + list(anchors.values())
        for round in range(args.runs):
            for case in order if round % 2 == 0 else reversed(order):
                case.once()
        with open(path("in"), "rb") as f:
            original = f.read()
        for n in (1,) + sizes:
            with open(path(f"dec{n}"), "rb") as f:
                if f.read()[:len(original)] != original:
                    sys.exit(f"block size {n}: the deciphered file differs from the input")
            if n > 1:
                with open(path(f"enc{n}"), "rb") as f:
                    enciphered = f.read()
                for name, (_, _, command) in cases.items():
                    if name.startswith(f"enc{n} ") and os.path.exists(command[4]):
                        with open(command[4], "rb") as f:
                            if f.read() != enciphered:
                                sys.exit(f"block size {n}: {name} and all cores disagree")
            if n in PIPE_GOALS:
                with open(path(f"dec{n}p"), "rb") as f:
                    if f.read()[:len(original)] != original:
                        sys.exit(f"block size {n}: deciphered from a pipe, the file differs from the input")

        m = {name: case.median() for name, (_, case, _) in cases.items()}
        a = {name: case.median() for name, case in anchors.items()}
        print(HOW)
        print(f"input {args.mib} MiB, {args.runs} runs, {cores} cores, medians: floor {a['floor'] * 1000:.1f} ms, "
              f"openssl {a['openssl'] * 1000:.1f} ms, cat {a['cat'] * 1000:.1f} ms, cat of 600 KiB "
              f"{a['cat 600'] * 1000:.2f} ms, cat of one block {a['cat one'] * 1000:.2f} ms\n")
        print(f"pipe floor (cat FILE | floor /dev/stdin OUT) {a['pipe floor'] * 1000:.1f} ms\n")
        goals_tables(m, a, cores, "gfni" in processor_flags())
        print(f"| {'case':28} | {'ms':>8} | {'ratio':26} | {'goal':>5} | met |")
        print(f"|{'-' * 30}|{'-' * 10}|{'-' * 28}|{'-' * 7}|-----|")

        def row(label, seconds, against, against_name, goal=None):
            ratio = seconds / against
            met = "" if goal is None else ("yes" if ratio <= goal else "NO")
            goal_text = "" if goal is None else f"{goal:.2f}"
            print(f"| {label:28} | {seconds * 1000:8.1f} | {ratio:6.2f} x {against_name:17} | {goal_text:>5} | "
                  f"{met:>3} |")

        row("decipher, block size 1", m["dec1"], a["floor"], "floor", 1.2)
        for n in sizes:
            row(f"encipher, block size {n}", m[f"enc{n}"], a["floor"], "floor")
            row(f"  on one core", m[f"enc{n} one core"], a["floor"], "floor")
            row(f"  all cores", m[f"enc{n}"], m[f"enc{n} one core"], "one core")
            row(f"decipher, block size {n}", m[f"dec{n}"], m[f"enc{n}"], "encipher", 1.1)
        row("encipher, 16, progress p", m["enc16p"], m["enc16"], "without p", 1.05)
        row("encipher, block size 16", m["enc16"], a["openssl"], "openssl")
        row("600 blocks, 1024-byte key", m["six hundred"], a["cat 600"], "cat", 4.0)
        row("one block, 1024-byte key", m["one"], a["cat one"], "cat", 1.8)

        if os.path.exists(args.forms):
            print()
            rates, used = forms_rates(os.path.abspath(args.forms), one_core, sizes)
            combined_table(m, a, rates, used, sizes, args.mib)

        print()
        for label, _, command in cases.values():
            if "/dev/stdin" in command:  # fed by a pipe only in the timed runs
                continue
            if os.path.exists(command[4]):
                os.remove(command[4])
            print(f"peak resident memory, {label}: {peak_kib(command) / 1024:.1f} MiB")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
