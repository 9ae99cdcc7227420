#!/usr/bin/env bash
# Measures the connection census and the monitor tick (Google Benchmark, Release build in
# build-bench/):
#   1. N real loopback connections (2 N sockets) are opened and held;
#   2. the kernel's TCP tables are copied into a fixture folder: the census through the pipe is
#      compared with the stand-in's own listing to /dev/null over that fixture;
#   3. over the live kernel tables: the census, the stand-in, Linux's "netstat -ant" and "ss -tan",
#      then the three listers paired (one after the other in each of 40 rounds);
#   4. a whole tick and its parts, with an Apache httpd on loopback as the web counters' source.
#
#   bench/census.sh [N]        N connections, default 25000 (50,000 sockets)
#
# The connections are held by several processes, each within the open-file limit. Needs Linux's
# netstat ("apt-get install net-tools"), ss ("apt-get install iproute2") and Apache httpd
# (scripts/setup installs it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
connections=${1:-25000}
build=$root/build-bench

[ -x /usr/bin/netstat ] || { echo "Linux's netstat is missing: apt-get install net-tools" >&2; exit 1; }
[ -x /usr/bin/ss ] || { echo "ss is missing: apt-get install iproute2" >&2; exit 1; }
BUILD_TYPE=Release "$root/scripts/build" build-bench -DTESVO_BUILD_BENCHMARKS=ON -DTESVO_BUILD_TESTS=OFF \
    -DTESVO_WITH_UI=OFF >/dev/null
ulimit -n "$(ulimit -Hn)"
per_holder=$((($(ulimit -n) - 64) / 2))

work=$(mktemp -d /tmp/tesvo-bench.XXXXXX)
holders=()
cleanup() {
    for h in "${holders[@]}"; do kill "$h" 2>/dev/null; done
    [ -n "${apache:-}" ] && kill "$apache" 2>/dev/null && wait "$apache" 2>/dev/null
    rm -rf "$work"
    return 0
}
trap cleanup EXIT

mkfifo "$work/hold"
exec 3<>"$work/hold"  # held open: the connections live until this script ends
left=$connections
index=0
while [ "$left" -gt 0 ]; do
    n=$((left < per_holder ? left : per_holder))
    "$build/bench/hold_connections" "$n" "$index" <"$work/hold" >"$work/ready.$index" &
    holders+=($!)
    for _ in $(seq 600); do
        grep -q ready "$work/ready.$index" 2>/dev/null && break
        kill -0 "${holders[-1]}" 2>/dev/null || { echo "could not open the connections" >&2; exit 1; }
        sleep 0.1
    done
    left=$((left - n))
    index=$((index + 1))
done
mkdir "$work/fixture"
cat /proc/net/tcp >"$work/fixture/tcp"
cat /proc/net/tcp6 >"$work/fixture/tcp6"
rows=$(($(wc -l <"$work/fixture/tcp") + $(wc -l <"$work/fixture/tcp6") - 2))
echo "== $connections loopback connections held: $rows sockets in the kernel's tables"

export TESVO_BENCH_PROGRAM_DIR=$build/program
run() {  # run NAME FILTER: benchmark results as JSON in $work/NAME.json
    "$build/bench/census_bench" --benchmark_filter="$2" --benchmark_min_time=2 --benchmark_repetitions=3 \
        --benchmark_report_aggregates_only=true --benchmark_out="$work/$1.json" --benchmark_out_format=json \
        >/dev/null
}
TESVO_PROC_NET=$work/fixture run fixture 'BM_CensusThroughPipe|BM_StandInToDevNull'
run kernel 'BM_CensusThroughPipe|BM_StandInToDevNull|BM_LinuxNetstatToDevNull|BM_SsToDevNull'
"$build/bench/census_bench" --benchmark_filter=BM_ListersPaired --benchmark_out="$work/paired.json" \
    --benchmark_out_format=json >/dev/null

# Apache httpd on a free loopback port for the web counters of the tick.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
chmod 755 "$work"
user=""
[ "$(id -u)" -eq 0 ] && user=$'User nobody\nGroup nogroup'
modules=/usr/lib/apache2/modules
cat >"$work/httpd.conf" <<CONF
ServerRoot "$work"
DefaultRuntimeDir "$work"
PidFile "$work/httpd.pid"
ErrorLog "$work/error.log"
Listen 127.0.0.1:$port
ServerName 127.0.0.1
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule status_module $modules/mod_status.so
DocumentRoot "$work"
$user
<Location "/server-status">
    SetHandler server-status
    Require all granted
</Location>
CONF
/usr/sbin/apache2 -f "$work/httpd.conf" -DFOREGROUND &
apache=$!
sleep 1
TESVO_WEB_STATUS_URL="http://127.0.0.1:$port/server-status?auto" run tick 'BM_Tick|BM_WholeTick'

python3 - "$work" "$rows" <<'PY'
import json, sys
work, rows = sys.argv[1], sys.argv[2]
def means(name):
    data = json.load(open(f"{work}/{name}.json"))
    return {b["run_name"]: (b["real_time"], b["time_unit"]) for b in data["benchmarks"] if b["aggregate_name"] == "median"}
fixture, kernel, tick = means("fixture"), means("kernel"), means("tick")
def show(title, table):
    print(title)
    for k, (t, unit) in table.items():
        print(f"  {k:45s} {t:10.2f} {unit}")
show(f"fixture ({rows} sockets):", fixture)
show("live kernel tables:", kernel)
show("tick (Apache httpd on loopback):", tick)
ms = lambda table, key: table[key + "/real_time"][0]
print("ratios:")
ratio = lambda table, a, b: ms(table, a) / ms(table, b)
for table, name in ((fixture, "fixture"), (kernel, "live tables")):
    for read in (256, 65536):
        for qt in (0, 1):
            key = f"BM_CensusThroughPipe/qt_yield:{qt}/read:{read}"
            note = "  (goal <= 2)" if qt == 0 else ""
            print(f"  census / stand-in to /dev/null, {name:11s}, {read:5d}-byte reads, "
                  f"{'event-loop yield' if qt else 'no yield        '}: {ratio(table, key, 'BM_StandInToDevNull'):.2f}{note}")
print(f"  stand-in listing / Linux netstat -ant (live tables): {ratio(kernel, 'BM_StandInToDevNull', 'BM_LinuxNetstatToDevNull'):.2f}  (goal <= 1.5)")
print(f"  stand-in listing / ss -tan (live tables):            {ratio(kernel, 'BM_StandInToDevNull', 'BM_SsToDevNull'):.2f}")
paired = json.load(open(f"{work}/paired.json"))["benchmarks"][0]
print("paired, 40 rounds of stand-in, ss -tan, netstat -ant (medians):")
print(f"  stand-in {paired['stand_in_ms']:.2f} ms, ss -tan {paired['ss_ms']:.2f} ms, netstat -ant {paired['netstat_ms']:.2f} ms")
print(f"  stand-in / ss -tan per round: {paired['stand_in_over_ss']:.2f}  (goal <= 1)")
print(f"  stand-in / netstat -ant per round: {paired['stand_in_over_netstat']:.2f}")
PY
