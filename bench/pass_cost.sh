#!/usr/bin/env bash
# The engine's decision for a request with a valid pass against one without, with the challenge
# on, on the shared table (engine_bench's BM_OnTableWithPass and BM_OnTableWithoutPass): user-space
# instructions per decision counted by callgrind (repeatable whatever else the machine does), and
# the processor time of each, median of ROUNDS alternating runs.
#   bench/pass_cost.sh [ROUNDS]     (default 10)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-10}
build=$root/build-bench
command -v valgrind >/dev/null || { echo "needs valgrind" >&2; exit 1; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESVO_BUILD_BENCHMARKS=ON \
    -DTESVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target engine_bench >/dev/null
bench=$build/bench/engine_bench
work=$(mktemp -d /tmp/tesvo-pass-cost.XXXXXX)
trap 'rm -rf "$work"' EXIT

instructions() {  # NAME -> instructions per Engine::Decide
    valgrind --tool=callgrind --callgrind-out-file="$work/$1" "$bench" --benchmark_filter="$1" \
        --benchmark_min_time=0.05 --benchmark_repetitions=1 >/dev/null 2>&1
    callgrind_annotate --inclusive=yes --tree=caller "$work/$1" >"$work/$1.txt" 2>/dev/null
    grep -m1 -B1 '\*  .*Engine::Decide(' "$work/$1.txt" | sed -n 1p |
        sed 's/^ *\([0-9,]*\) .*(\([0-9,]*\)x).*/\1 \2/' | tr -d , | awk '{ printf "%.0f", $1 / $2 }'
}
without=$(instructions BM_OnTableWithoutPass)
with=$(instructions BM_OnTableWithPass)
printf 'instructions per decision: without a pass %s, with a pass %s (%+.1f %%)\n' "$without" "$with" \
    "$(awk -v a="$without" -v b="$with" 'BEGIN { print (b / a - 1) * 100 }')"

for ((i = 0; i < rounds; i++)); do
    for name in BM_OnTableWithoutPass BM_OnTableWithPass; do
        "$bench" --benchmark_filter="$name" --benchmark_format=csv 2>/dev/null |
            awk -F, -v n="$name" '/_median/ { print n, $4 }'
    done
done >"$work/times"
median() { grep "^$1 " "$work/times" | awk '{ print $2 }' | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
a=$(median BM_OnTableWithoutPass)
b=$(median BM_OnTableWithPass)
printf 'processor time per decision, median of %s rounds: without %.1f ns, with %.1f ns (%+.1f %%); load %s\n' \
    "$rounds" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { print (b / a - 1) * 100 }')" "$(cut -d' ' -f1-3 /proc/loadavg)"
