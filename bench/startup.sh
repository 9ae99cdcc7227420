#!/usr/bin/env bash
# Measures the console's start-up, from exec to its first window on screen, against an empty Qt
# Widgets window of the same size, on a private Xvfb display: alternating pairs, medians, ratio.
#   bench/startup.sh [PAIRS [BASELINE_FOLDER]]   (default 25 pairs, against the empty window)
# BASELINE_FOLDER, a copy of another build's program folder, puts that build's console in the empty
# window's place, so two builds alternate and the ratio is new / old.
# The console runs in window mode from a program folder of its own, with the maker's service
# pointed at a closed loopback port, so the network plays no part.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pairs=${1:-25}
BUILD_TYPE=Release "$root/scripts/build" build-bench -DTESVO_BUILD_BENCHMARKS=ON -DTESVO_BUILD_TESTS=OFF >/dev/null
bench=$root/build-bench/bench

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

cp "$root/build-bench/program/tesvocc" "$root/build-bench/program/tesvo_cc.ini" "$work/"
printf "MZ" >"$work/tesvo_cc.so"
baseline=$bench/empty_window
if [ -n "${2:-}" ]; then
    mkdir "$work/baseline"
    cp "$2/tesvocc" "$2/tesvo_cc.ini" "$work/baseline/"
    printf "MZ" >"$work/baseline/tesvo_cc.so"
    baseline=$work/baseline/tesvocc
fi

# Xvfb picks a free display and writes its number once it accepts clients.
exec 3< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r _ xvfb_pid <&3
read -r display <&3
export DISPLAY=:$display QT_QPA_PLATFORM=xcb TESVO_VENDOR_HOST=127.0.0.1:9
unset WAYLAND_DISPLAY

"$bench/startup_bench" "$pairs" "$baseline" "$work/tesvocc"
