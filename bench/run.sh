#!/usr/bin/env bash
# Runs the benchmarks and prints their tables.
#
#   bench/run.sh [BUILD_DIR]      (default: build-bench, configured for Release)
#
# 1. Emulation on the test machine: feed_emulator over 20 MB of mixed text, of
#    plain text and of a UTF-8 host's text (bench_emulator).
# 2. End to end: the real binary on a pty and over tcp:, beside tmux, picocom,
#    screen, tio and minicom on the same pty (see the section below).
# 3. Key latency of the real binary beside a trivial forwarder (the floor).
# 4. Echo latency: the host's bytes to the screen, beside picocom.
# 5. XMODEM beside lrzsz.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${1:-$root/build-bench}"

if [[ ! -f "$build/build.ninja" && ! -f "$build/Makefile" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPALVEN_TESTS=OFF -DPALVEN_BENCH=ON >/dev/null
fi
cmake --build "$build" --target bench_emulator palven bare_reader >/dev/null

echo "== Emulation throughput (test machine, 20 MB per stream) =="
echo "   ring: bursts put straight into the receive ring (the emulator's own cost)"
echo "   uart: every byte through the test machine's 8250 and its interrupt"
"$build/bench_emulator" 20
echo

# == End to end: palven beside other serial terminals on the same pty ==
# Each program in an 80x25 tmux pane of its own behind the same pty (palven
# also over tcp:), the clock stopped when the pane shows the marker that
# follows the stream, the screen compared with pyte's; the limit is the pty
# read by bare_reader, which does nothing but read; medians and ranges of
# interleaved rounds (see e2e_throughput.py).
# pyte is taken from the system's python3; the reference screens are drawn
# once and kept in the build directory.
echo "== End to end (the real binary and its peers in tmux panes behind a pty) =="
/usr/bin/python3 "$here/e2e_throughput.py" --palven "$build/palven" --cache "$build/bench-screens"
echo

# == Key latency: a key's bytes on the user's terminal to its sequence at the
# serial endpoint, median and 99th percentile over 4,000 keys 3 ms apart, idle and
# while the host floods the line; the same for a forwarder that copies the
# bytes unchanged, so the difference is what palven adds.
cmake --build "$build" --target bench_key_latency >/dev/null
echo "== Key latency (real binary, 4,000 keys 3 ms apart) =="
"$build/bench_key_latency" "$build/palven" 4000
echo

# == Echo: a host's line, and a typed key's echo, from the host's write to the
# screen (pyte fed with what the program draws), palven beside picocom, in
# rounds taking turns (see echo_latency.py).
echo "== Echo latency (real binary and picocom, host to screen) =="
/usr/bin/python3 "$here/echo_latency.py" --palven "$build/palven"
echo

# == XMODEM: 1 MiB over a pty hop, palven receiving from sx and sending to
# rx -c, beside lrzsz's own pair (sx to rx -c) on the same hop; the time from
# the receiver's first byte to its answer to EOT, and per block against the
# round trip of a block on that hop (see xmodem_bench.py).
echo "== XMODEM (real binary and lrzsz, 1 MiB over a pty hop) =="
/usr/bin/python3 "$here/xmodem_bench.py" --palven "$build/palven" --rounds 5
echo

# == XMODEM-1K and YMODEM: 1 MiB over the same hop, palven in each end's
# place beside lrzsz's own pair (sx -k to rx -c, sb to rb); the wall time and
# each end's CPU time (see long_block_bench.py).
echo "== XMODEM-1K and YMODEM (real binary and lrzsz, 1 MiB over a pty hop) =="
/usr/bin/python3 "$here/long_block_bench.py" --palven "$build/palven" --rounds 3
echo

# == ZMODEM: 1 MiB and 16 MiB over a socat pty pair, palven receiving from sz
# and sending to rz, beside lrzsz's own pair (sz to rz), wall and CPU time of
# both ends; then both directions through a forwarder paced at 115200 baud
# (see zmodem_bench.py).
echo "== ZMODEM (real binary and lrzsz over a pty pair, and at 115200 baud) =="
/usr/bin/python3 "$here/zmodem_bench.py" --palven "$build/palven" --rounds 3
echo

# == The window: palven --window on a private Xvfb beside the console frontend
# in a tmux pane, the same host flood for both, in rounds taking turns (see
# window_throughput.py); left out without Xvfb or a window build.
echo "== The window beside the console (real binary, host flood over exec:) =="
/usr/bin/python3 "$here/window_throughput.py" --palven "$build/palven" --size 20 --rounds 3
