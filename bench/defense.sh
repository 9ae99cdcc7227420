#!/usr/bin/env bash
# Benchmarks of the defense in a real Apache on loopback (not part of the test run).
#   bench/defense.sh [FLOOD_SECONDS]     (default 60)
# TESVO_BENCH_PARTS (default "overhead flood challenge sweep") chooses the parts; TESVO_MODULE runs another
# build of the module (for example one that answers refusals another way) instead of this tree's.
# 1. Overhead: throughput of a small static file over keep-alive from 64 client addresses, each
#    far below the thresholds, with the module enforcing against the same Apache without it
#    (alternating runs, median of each); and wrk from one address against Apache without the
#    module, with it switched off, and with that address on the white list.
#    Other work on the machine disturbs single runs: TESVO_OVERHEAD_ROUNDS (default 3) and
#    TESVO_OVERHEAD_SECONDS (default 15) set how many and how long.
# 2. Accuracy under flood: 200 attacking addresses (2 connections each, an answer followed by the
#    next request at once) and 50 normal clients (one request a second each) for FLOOD_SECONDS,
#    against the module and against the same Apache with mod_evasive at the same thresholds.
# 2b. The challenge (CCChallengeFlag=1): the same 200 attackers, which keep no cookies, and the 50
#    normal clients behind 5 shared addresses (10 each), keeping the pass cookie like browsers.
# 3. Memory: a sweep of 1,000,000 distinct addresses (TESVO_SWEEP_ADDRESSES), one request each,
#    through Apache with and without the module (its table holds 100,000): addresses per second,
#    Apache's memory before and after; then the shared table's bytes per tracked address and
#    requests from 1,000,000 distinct addresses through tables of 100,000 and 1,000,000.
# Needs root or sudo once to install wrk; mod_evasive is unpacked into the build folder from its
# Debian package, so the system's own web server configuration stays untouched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flood_seconds=${1:-60}
overhead_seconds=${TESVO_OVERHEAD_SECONDS:-15}
overhead_rounds=${TESVO_OVERHEAD_ROUNDS:-3}
sweep_addresses=${TESVO_SWEEP_ADDRESSES:-1000000}
build=$root/build-bench
apache=/usr/sbin/apache2
modules=/usr/lib/apache2/modules

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# Builds only what the benchmarks run.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESVO_BUILD_BENCHMARKS=ON \
    -DTESVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tesvo_cc flood shared_table_bench >/dev/null
flood=$build/bench/flood
module=${TESVO_MODULE:-$build/program/tesvo_cc.so}
parts=" ${TESVO_BENCH_PARTS:-overhead flood challenge sweep} "

# Each part's tools only when it runs.
if [[ $parts == *" overhead "* ]]; then
    command -v wrk >/dev/null || as_root apt-get install -y -qq wrk >/dev/null
fi
evasive=$modules/mod_evasive20.so
if [[ $parts == *" flood "* && ! -f "$evasive" ]]; then
    evasive=$build/evasive/usr/lib/apache2/modules/mod_evasive20.so
    if [ ! -f "$evasive" ]; then
        rm -rf "$build/evasive" && mkdir -p "$build/evasive"
        (cd "$build/evasive" && apt-get download -q libapache2-mod-evasive >/dev/null 2>&1 &&
            dpkg-deb -x libapache2-mod-evasive_*.deb .)
    fi
fi

work=$(mktemp -d /tmp/tesvo-defense-bench.XXXXXX)
chmod 755 "$work"
pid=
stop_apache() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        pid=
    fi
}
cleanup() { stop_apache; rm -rf "$work"; }
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The defense's settings: every request watched, 12 per page per 10 s, 12 in progress, 120 s lock.
write_ini() {  # FILE POWER HITS [WHITE_IPS] [ENFORCE]
    printf '[System]\r\nVersion=1.0.2\r\nIsTesvoCom=%s\r\n\r\n[CCFireWall]\r\nCCRefuseAllAgentFlag=0\r\n' "${5:-1}" >"$1"
    printf 'CCFileType=.asp,.php,.aspx\r\nCCWholeTypeFlag=1\r\nCCServerPower=%s\r\nCCRefuseSeconds=120\r\n' "$2" >>"$1"
    printf 'CCMaxIpHits=%s\r\nCCRedirectFlag=0\r\nCCRedirectUrl=\r\nCCWhiteList=\r\nCCWhiteIpList=%s\r\n' "$3" "${4:-}" >>"$1"
    # A crawler signature, so that the verification of crawlers is on (nobody here claims to be one).
    printf 'CCBlackIpList=\r\nCCHttpReferer=\r\nCCSpiders=baidu\r\n' >>"$1"
}

# Starts Apache (event MPM with Debian's defaults, keep-alive) with the extra configuration given;
# sets $port. The document root holds a 612-byte index.html.
start_apache() {  # NAME EXTRA_CONFIG
    local dir=$work/$1
    mkdir -p "$dir/htdocs" "$dir/log"
    chmod 755 "$dir" "$dir/htdocs"
    chmod 777 "$dir/log"
    head -c 612 /dev/zero | tr '\0' 'x' >"$dir/htdocs/index.html"
    chmod 644 "$dir/htdocs/index.html"
    port=$(free_port)
    local user=
    [ "$(id -u)" -eq 0 ] && user=$'User nobody\nGroup nogroup'
    cat >"$dir/httpd.conf" <<EOF
ServerRoot "$dir"
DefaultRuntimeDir "$dir"
PidFile "$dir/httpd.pid"
ErrorLog "$dir/error.log"
LogLevel warn
Listen 127.0.0.1:$port
ServerName 127.0.0.1
$user
LoadModule mpm_event_module $modules/mod_mpm_event.so
StartServers 2
MinSpareThreads 25
MaxSpareThreads 75
ThreadLimit 64
ThreadsPerChild 25
MaxRequestWorkers 150
MaxConnectionsPerChild 0
KeepAlive On
MaxKeepAliveRequests 100
KeepAliveTimeout 5
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule mime_module $modules/mod_mime.so
TypesConfig /etc/mime.types
DocumentRoot "$dir/htdocs"
<Directory "$dir/htdocs">
    Require all granted
</Directory>
$2
EOF
    "$apache" -f "$dir/httpd.conf" -DFOREGROUND &
    pid=$!
    for _ in $(seq 100); do
        curl -s -o /dev/null "http://127.0.0.1:$port/index.html" && return 0
        sleep 0.1
    done
    echo "Apache did not start:" >&2
    cat "$dir/error.log" >&2
    exit 1
}

tesvo_config() {  # NAME POWER HITS [WHITE_IPS] [ENFORCE]
    write_ini "$work/$1.ini" "$2" "$3" "${4:-}" "${5:-1}"
    printf 'LoadModule tesvo_cc_module %s\nTesvoCCConfigFile %s\nTesvoCCLogFolder %s\nTesvoCCFiguresFile %s\n' \
        "$module" "$work/$1.ini" "$work/$1/log" "$work/$1/log/tesvo_cc.figures"
}

evasive_config() {
    printf 'LoadModule evasive20_module %s\n<IfModule mod_evasive20.c>\n' "$evasive"
    printf '    DOSHashTableSize 3097\n    DOSPageCount 12\n    DOSPageInterval 10\n    DOSSiteCount 1000000\n'
    printf '    DOSSiteInterval 1\n    DOSBlockingPeriod 120\n    DOSLogDir "%s"\n</IfModule>\n' "$work/evasive/log"
}

field() { sed -n 's/.* '"$2"'=\([^ ]*\).*/\1/p' <<<"$1"; }

# Processor time of Apache so far, in clock ticks: the parent, its children that ended, the live ones.
apache_ticks() {
    local total child
    total=$(awk '{ print $14 + $15 + $16 + $17 }' "/proc/$pid/stat")
    for child in $(pgrep -P "$pid"); do
        total=$((total + $(awk '{ print $14 + $15 }' "/proc/$child/stat" 2>/dev/null || echo 0)))
    done
    echo "$total"
}

if [[ $parts == *" overhead "* ]]; then
echo "== overhead: 64 client addresses, keep-alive, ${overhead_seconds} s per run, nobody over a threshold"
echo "   (requests per second, and Apache's processor time per request, which other work on the machine disturbs less)"
closed_loop() {  # NAME EXTRA_CONFIG -> "2xx_per_second microseconds_per_request"
    start_apache "$1" "$2"
    local out ticks
    out=$("$flood" --port "$port" --path /index.html --attackers 64 --attack-connections 1 --normals 0 \
        --seconds "$overhead_seconds")
    ticks=$(apache_ticks)
    stop_apache
    awk '$1 == "attackers" { print $4, $5 }' <<<"$out" >"$work/last"
    local ok refused
    read -r ok refused <"$work/last"
    [ "$refused" = 0 ] || echo "  (warning: $refused refusals in the overhead run)" >&2
    awk -v ok="$ok" -v s="$overhead_seconds" -v t="$ticks" -v hz="$(getconf CLK_TCK)" \
        'BEGIN { printf "%.1f %.2f", ok / s, t / hz * 1e6 / ok }'
}
declare -A rate cpu
kinds=(plain extended guarded)
declare -A config=(
    [plain]=""
    [extended]="LoadModule status_module $modules/mod_status.so
ExtendedStatus On"
    [guarded]="$(tesvo_config guarded 100000 100)"
)
for round in $(seq "$overhead_rounds"); do
    line="  round $round:"
    for kind in "${kinds[@]}"; do
        read -r r c <<<"$(closed_loop "$kind" "${config[$kind]}")"
        rate[$kind]+="$r "
        cpu[$kind]+="$c "
        line+=" $kind $r/s ${c} us;"
    done
    echo "$line"
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for kind in "${kinds[@]}"; do
    # shellcheck disable=SC2086
    printf '%s %s %s\n' "$kind" "$(median ${rate[$kind]})" "$(median ${cpu[$kind]})"
done >"$work/medians"
awk '{ r[$1] = $2; c[$1] = $3 } END {
    printf "  median without the module:                 %9.1f/s %7.2f us per request\n", r["plain"], c["plain"]
    printf "  median without it, ExtendedStatus On:      %9.1f/s %7.2f us per request\n", r["extended"], c["extended"]
    printf "  median with the module enforcing:          %9.1f/s %7.2f us per request\n", r["guarded"], c["guarded"]
    printf "  ratio with/without: throughput %.3f, processor time per request %.3f (x%.3f in requests per processor second)\n",
           r["guarded"] / r["plain"], c["guarded"] / c["plain"], c["plain"] / c["guarded"]
}' "$work/medians"

echo "== overhead: wrk, one address (127.0.0.1), 4 threads, 64 connections, 10 s"
wrk_rate() {  # NAME EXTRA_CONFIG -> "requests_per_second microseconds_per_request"
    start_apache "$1" "$2"
    local out ticks
    out=$(wrk -t4 -c64 -d10s "http://127.0.0.1:$port/index.html")
    ticks=$(apache_ticks)
    stop_apache
    awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" '/requests in/ { n = $1 } /Requests\/sec/ { r = $2 }
        END { printf "%.0f %.2f", r, t / hz * 1e6 / n }' <<<"$out"
}
read -r w_plain c_plain <<<"$(wrk_rate wrk-plain "")"
read -r w_off c_off <<<"$(wrk_rate wrk-off "$(tesvo_config wrk-off 12 12 "" 0)")"
read -r w_white c_white <<<"$(wrk_rate wrk-white "$(tesvo_config wrk-white 12 12 127.0.0.1)")"
printf '  without the module:                   %8s/s %7s us per request\n' "$w_plain" "$c_plain"
printf '  module switched off (IsTesvoCom=0):   %8s/s %7s us per request\n' "$w_off" "$c_off"
printf '  enforcing, the address white-listed:  %8s/s %7s us per request\n' "$w_white" "$c_white"
fi

if [[ $parts == *" flood "* ]]; then
echo "== accuracy under flood: 200 attackers x 2 connections, 50 normal clients at 1/s, ${flood_seconds} s"
flood_run() {  # NAME EXTRA_CONFIG
    start_apache "$1" "$2"
    local out ticks
    out=$("$flood" --port "$port" --path /index.html --attackers 200 --attack-connections 2 --normals 50 \
        --normal-interval 1 --seconds "$flood_seconds" --allowed 12 --per-attacker "$work/$1.csv")
    ticks=$(apache_ticks)
    stop_apache
    # Apache's processor time per answer of any kind, the flood's cost to the server.
    local result answers
    result=$(grep '^RESULT' <<<"$out")
    answers=$(($(field "$result" attack_2xx) + $(field "$result" attack_refused) + $(field "$result" normal_2xx) +
        $(field "$result" normal_refused)))
    echo "$out" | sed '$d'
    printf '%s apache_us_per_answer=%s\n' "$result" \
        "$(awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" -v n="$answers" 'BEGIN { printf "%.1f", t / hz * 1e6 / n }')"
}
echo "-- with the module (CCServerPower=12, CCMaxIpHits=12, CCRefuseSeconds=120)"
ours=$(flood_run tesvo "$(tesvo_config tesvo 12 12)")
echo "$ours" | grep -v '^RESULT'
echo "-- with mod_evasive (DOSPageCount 12, DOSPageInterval 10, DOSBlockingPeriod 120)"
mkdir -p "$work/evasive/log" && chmod 777 "$work/evasive/log"
theirs=$(flood_run evasive "$(evasive_config)")
echo "$theirs" | grep -v '^RESULT'
ro=$(grep '^RESULT' <<<"$ours")
rt=$(grep '^RESULT' <<<"$theirs")
printf '%-44s %14s %14s\n' "side by side" "module" "mod_evasive"
for key in served_min served_max served_exact never_refused attack_2xx later_refused_pct normals_ever_refused \
    normal_refused normal_2xx_per_s normal_p50_ms normal_p99_ms apache_us_per_answer; do
    printf '%-44s %14s %14s\n' "$key" "$(field "$ro" "$key")" "$(field "$rt" "$key")"
done
fi

if [[ $parts == *" challenge "* ]]; then
echo "== the challenge: 200 attackers x 2 connections without cookies, 50 browsers behind 5 addresses at 1/s, ${flood_seconds} s"
config=$(tesvo_config challenge 12 12)
printf 'CCChallengeFlag=1\r\n' >>"$work/challenge.ini"
start_apache challenge "$config"
out=$("$flood" --port "$port" --path /index.html --attackers 200 --attack-connections 2 --normals 50 \
    --normal-interval 1 --seconds "$flood_seconds" --allowed 12 --normal-addresses 5 --cookies 1)
stop_apache
echo "$out" | sed '$d'
rc=$(grep '^RESULT' <<<"$out")
for key in served_min served_max served_exact never_refused later later_refused_pct normal_2xx normal_challenged \
    normal_refused normals_ever_refused normal_p99_ms; do
    printf '  %-30s %s\n' "$key" "$(field "$rc" "$key")"
done
fi

# Apache's memory in kB: the proportional set size of the parent and its children (the shared
# table is counted once, however many processes map it).
apache_pss() {
    local total=0 p
    for p in "$pid" $(pgrep -P "$pid"); do
        total=$((total + $(awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)))
    done
    echo "$total"
}

if [[ $parts == *" sweep "* ]]; then
echo "== ${sweep_addresses} distinct addresses, one request each (64 at a time), with the 50 normal clients"
sweep_run() {  # NAME EXTRA_CONFIG
    start_apache "$1" "$2"
    local before out
    before=$(apache_pss)
    out=$("$flood" --port "$port" --path /index.html --attackers 0 --normals 50 --normal-interval 1 \
        --seconds 600 --distinct "$sweep_addresses")
    local after
    after=$(apache_pss)
    local result
    result=$(grep '^RESULT' <<<"$out")
    printf '  %-32s %9s addresses/s, %s refused; normal clients refused %s, p99 %s ms; Apache %s MB before, %s MB after\n' \
        "$3" "$(field "$result" distinct_per_s)" "$(field "$result" distinct_refused)" \
        "$(field "$result" normal_refused)" "$(field "$result" normal_p99_ms)" \
        "$(awk -v k="$before" 'BEGIN { printf "%.1f", k / 1024 }')" "$(awk -v k="$after" 'BEGIN { printf "%.1f", k / 1024 }')"
    [ -f "$work/$1/log/tesvo_cc.figures" ] && tr -d '\r' <"$work/$1/log/tesvo_cc.figures" | grep -E 'Locked|Refused' |
        sed 's/^/    /'
    stop_apache
}
sweep_run sweep-plain "" "without the module:"
sweep_run sweep-tesvo "$(tesvo_config sweep-tesvo 12 12)" "the module, table of 100000:"

echo "== memory: the shared table"
"$build/bench/shared_table_bench" --benchmark_filter='Distinct' --benchmark_min_time=0.5 2>/dev/null |
    grep BM_
fi
