#!/usr/bin/env python3
"""Times tessarine against openssl and cat in one run and prints the ratios.

Every command runs as a whole process, in turn with the others, several
times; the table shows medians of wall time. Usage:

    bench/run_benchmark.py [--tessarine build/tessarine] [--mib 64] [--runs 7]
"""
import argparse
import os
import secrets
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def timed(command, output=None):
    """Wall time of one whole process; `output` names a file that becomes its
    standard output, created inside the timed span as `cmd > output` would."""
    start = time.perf_counter()
    if output is None:
        subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
    else:
        with open(output, "wb") as out:
            subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, check=True)
    return time.perf_counter() - start


def peak_kib(command):
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    return int(out.stderr.strip().splitlines()[-1])


class Case:
    def __init__(self, name, run, prepare=lambda: None):
        self.name, self.run, self.prepare, self.times = name, run, prepare, []

    def once(self):
        self.prepare()
        self.times.append(self.run())

    def median(self):
        return statistics.median(self.times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tessarine", default="build/tessarine")
    parser.add_argument("--mib", type=int, default=64)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    tessarine = os.path.abspath(args.tessarine)

    work = tempfile.mkdtemp(prefix="tessarine-bench-")
    try:
        path = lambda name: os.path.join(work, name)
        with open(path("in"), "wb") as f:
            for _ in range(args.mib):
                f.write(secrets.token_bytes(1 << 20))
        with open(path("one"), "wb") as f:
            f.write(secrets.token_bytes(1024))

        def remove(name):
            return lambda: os.path.exists(path(name)) and os.remove(path(name))

        # Every output is removed before its run, outside the timed span, so
        # that no run pays for freeing the pages of the one before.
        openssl = Case("openssl", lambda: timed(
            ["openssl", "enc", "-aes-256-ctr", "-K", secrets.token_hex(32), "-iv", secrets.token_hex(16),
             "-in", path("in"), "-out", path("openssl.out")]), remove("openssl.out"))
        anchors = [openssl,
                   Case("cat", lambda: timed(["cat", path("in")], path("cat.out")), remove("cat.out")),
                   Case("cat one block", lambda: timed(["cat", path("one")], path("cat.out")), remove("cat.out"))]

        cases = []
        for n in (16, 64, 256, 1024):
            with open(path(f"key{n}"), "wb") as f:
                f.write(secrets.token_bytes(n))  # random bytes: 0x80 and above included
            enc = [tessarine, "C", path(f"key{n}"), path("in"), path(f"enc{n}")]
            dec = [tessarine, "D", path(f"key{n}"), path(f"enc{n}"), path(f"dec{n}")]
            cases.append((f"encipher, block size {n}", Case(f"enc{n}", lambda c=enc: timed(c), remove(f"enc{n}")), enc))
            if n == 16:  # the progress display; its output goes where the others' does, to /dev/null
                enc16p = enc[:4] + [path("enc16p"), "p"]
                cases.append(("encipher, block size 16, with p",
                              Case("enc16p", lambda: timed(enc16p), remove("enc16p")), enc16p))
            cases.append((f"decipher, block size {n}", Case(f"dec{n}", lambda c=dec: timed(c), remove(f"dec{n}")), dec))
        one = [tessarine, "C", path("key1024"), path("one"), path("one.out")]
        cases.append(("one block, 1024-byte key", Case("one", lambda: timed(one), remove("one.out")), one))

        subprocess.run(cases[0][2], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)  # warm up
        # Each round runs everything once, every other round in reverse order:
        # a run pays for the pages the runs before it left to write back, and
        # alternating spreads that over all cases alike.
        for round in range(args.runs):
            order = [case for _, case, _ in cases] + anchors
            for case in order if round % 2 == 0 else reversed(order):
                case.once()
        for n in (16, 64, 256, 1024):
            with open(path("in"), "rb") as a, open(path(f"dec{n}"), "rb") as b:
                if a.read() != b.read():
                    sys.exit(f"block size {n}: the deciphered file differs from the input")

        by_name = {case.name: case for _, case, _ in cases}
        o, c, c1 = (a.median() for a in anchors)
        goals = {16: 0.6, 64: 0.8, 256: 1.2, 1024: 2.0}
        print(f"input {args.mib} MiB, {args.runs} runs, medians: openssl {o * 1000:.1f} ms, cat {c * 1000:.1f} ms, "
              f"cat of one block {c1 * 1000:.2f} ms\n")
        print(f"| {'case':28} | {'ms':>8} | {'ratio':28} | {'goal':>6} | met |")
        print(f"|{'-' * 30}|{'-' * 10}|{'-' * 30}|{'-' * 8}|-----|")

        def row(label, seconds, ratio_text, ratio, goal):
            print(f"| {label:28} | {seconds * 1000:8.1f} | {ratio_text:28} | {goal:6.2f} | {'yes' if ratio <= goal else 'NO':>3} |")

        for n in (16, 64, 256, 1024):
            e, d = by_name[f"enc{n}"].median(), by_name[f"dec{n}"].median()
            row(f"encipher, block size {n}", e, f"{e / o:.2f} x openssl", e / o, goals[n])
            if n == 16:
                row("", e, f"{e / c:.2f} x cat", e / c, 1.5)
            row(f"decipher, block size {n}", d, f"{d / e:.2f} x encipher", d / e, 1.2)
        e16, p16 = by_name["enc16"].median(), by_name["enc16p"].median()
        row("encipher, 16, progress p", p16, f"{p16 / e16:.2f} x without p", p16 / e16, 1.05)
        t1 = by_name["one"].median()
        row("one block, 1024-byte key", t1, f"{t1 / c1:.2f} x cat", t1 / c1, 5.0)

        print()
        for label, _, command in cases:
            output = command[4]
            if os.path.exists(output):
                os.remove(output)
            print(f"peak resident memory, {label}: {peak_kib(command) / 1024:.1f} MiB")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
