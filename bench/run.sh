#!/usr/bin/env bash
# Runs the benchmarks and prints their tables.
#
#   bench/run.sh [BUILD_DIR]      (default: build-bench, configured for Release)
#
# 1. Emulation on the test machine: feed_emulator over 20 MB of mixed text, of
#    plain text and of a UTF-8 host's text (bench_emulator).
# 2. End to end: the real binary reading a pty endpoint, beside tmux and
#    minicom consuming the same file (see the section below).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${1:-$root/build-bench}"

if [[ ! -f "$build/build.ninja" && ! -f "$build/Makefile" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPALVEN_TESTS=OFF -DPALVEN_BENCH=ON >/dev/null
fi
cmake --build "$build" --target bench_emulator palven >/dev/null

echo "== Emulation throughput (test machine, 20 MB per stream) =="
echo "   ring: bursts put straight into the receive ring (the emulator's own cost)"
echo "   uart: every byte through the test machine's 8250 and its interrupt"
"$build/bench_emulator" 20
echo

# == End to end: palven, tmux and minicom on the same file ==
# The real binary on a pty endpoint, tmux running `cat FILE` in a pane and
# minicom on a pty fed the file; palven's completion is timed to the reply of
# a device-attributes query at the end of the stream. Prints MB/s (the best of
# three runs each, the peers taking turns), the ratios to tmux and minicom,
# and palven's peak resident memory.
cmake --build "$build" --target palven >/dev/null
echo "== End to end (real binary on a pty, beside tmux and minicom, 20 MB per stream) =="
python3 "$here/e2e_throughput.py" --palven "$build/palven" --mb 20
echo

# == Key latency: a key's bytes on the user's terminal to its sequence at the
# serial endpoint, median and 99th percentile over 10,000 keys, idle and
# while the host floods the line.
cmake --build "$build" --target bench_key_latency >/dev/null
echo "== Key latency (real binary, 10,000 keys) =="
"$build/bench_key_latency" "$build/palven" 10000
