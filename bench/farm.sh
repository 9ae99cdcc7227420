#!/usr/bin/env bash
# Benchmarks of the farm store: Apache servers on loopback sharing one redis-server (not part of
# the test run).
#   bench/farm.sh [FLOOD_SECONDS]     (default 60)
# TESVO_BENCH_PARTS (default "flood overhead") chooses the parts.
# 1. Flood: 4 servers, 200 attacking addresses (one keep-alive connection to each server, the next
#    request as soon as an answer arrives) and 50 normal clients (one request a second, each keeping
#    to one server) for FLOOD_SECONDS; first the 4 servers as one farm (TesvoCCStore redis://...),
#    then the same 4 servers each counting alone. Per attacker: requests served before its first
#    refusal, past the allowed count (12 per page per 10 s); normal clients refused; their latency;
#    Redis script calls per admitted request. Then the attackers alone again for 10 s, all of them
#    locked by then: the Redis calls their requests cost.
# 2. Overhead: one server, 64 client addresses far below the thresholds, keep-alive, closed loop,
#    TESVO_OVERHEAD_SECONDS (default 15) per run and TESVO_OVERHEAD_ROUNDS (default 3) alternating
#    rounds: throughput and processor time per request (Apache's and Redis's) of the farm store
#    against the shared table alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flood_seconds=${1:-60}
overhead_seconds=${TESVO_OVERHEAD_SECONDS:-15}
overhead_rounds=${TESVO_OVERHEAD_ROUNDS:-3}
parts=" ${TESVO_BENCH_PARTS:-flood overhead} "
build=$root/build-bench
apache=/usr/sbin/apache2
modules=/usr/lib/apache2/modules
servers=4

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESVO_BUILD_BENCHMARKS=ON \
    -DTESVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tesvo_cc flood >/dev/null
flood=$build/bench/flood
module=$build/program/tesvo_cc.so

work=$(mktemp -d /tmp/tesvo-farm-bench.XXXXXX)
chmod 755 "$work"
pids=()
redis_pid=
stop_apaches() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    pids=()
}
cleanup() {
    stop_apaches
    [ -n "$redis_pid" ] && kill "$redis_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

redis_port=$(free_port)
redis-server --port "$redis_port" --bind 127.0.0.1 --save '' --appendonly no --dir "$work" \
    --logfile "$work/redis.log" &
redis_pid=$!
for _ in $(seq 50); do redis-cli -p "$redis_port" ping >/dev/null 2>&1 && break; sleep 0.1; done
redis() { redis-cli -p "$redis_port" "$@"; }
evalsha_calls() { redis info commandstats | sed -n 's/^cmdstat_evalsha:calls=\([0-9]*\).*/\1/p' | tr -d '\r' | grep . || echo 0; }

# The defense's settings: every request watched, 12 per page per 10 s, 100 in progress, 120 s lock.
write_ini() {  # FILE POWER
    printf '[System]\r\nVersion=1.0.2\r\nIsTesvoCom=1\r\n\r\n[CCFireWall]\r\nCCFileType=.asp,.php\r\n' >"$1"
    printf 'CCWholeTypeFlag=1\r\nCCServerPower=%s\r\nCCRefuseSeconds=120\r\nCCMaxIpHits=100\r\n' "$2" >>"$1"
}

# Starts one Apache (event MPM, Debian's defaults, keep-alive) with the module and `store`; appends
# its port to $ports and its process to $pids.
ports=()
start_apache() {  # NAME POWER STORE
    local dir=$work/$1
    mkdir -p "$dir/htdocs" "$dir/log"
    chmod 755 "$dir" "$dir/htdocs"
    chmod 777 "$dir/log"
    head -c 612 /dev/zero | tr '\0' 'x' >"$dir/htdocs/index.html"
    chmod 644 "$dir/htdocs/index.html"
    write_ini "$dir/tesvo_cc.ini" "$2"
    local port user=
    port=$(free_port)
    [ "$(id -u)" -eq 0 ] && user=$'User nobody\nGroup nogroup'
    cat >"$dir/httpd.conf" <<EOF
ServerRoot "$dir"
DefaultRuntimeDir "$dir"
PidFile "$dir/httpd.pid"
ErrorLog "$dir/error.log"
LogLevel notice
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
KeepAlive On
MaxKeepAliveRequests 100
KeepAliveTimeout 5
LoadModule authz_core_module $modules/mod_authz_core.so
DocumentRoot "$dir/htdocs"
<Directory "$dir/htdocs">
    Require all granted
</Directory>
LoadModule tesvo_cc_module $module
TesvoCCConfigFile $dir/tesvo_cc.ini
TesvoCCLogFolder $dir/log
TesvoCCFiguresFile $dir/log/tesvo_cc.figures
TesvoCCStore $3
EOF
    "$apache" -f "$dir/httpd.conf" -DFOREGROUND &
    pids+=($!)
    for _ in $(seq 100); do
        curl -s -o /dev/null "http://127.0.0.1:$port/index.html" && break
        sleep 0.1
    done
    ports+=("$port")
}

field() { sed -n 's/.* '"$2"'=\([^ ]*\).*/\1/p' <<<"$1"; }

# Processor time of the given Apache parents and their live children, and of Redis, in ticks.
ticks_of() {
    local total=0 p child
    for p in "$@"; do
        total=$((total + $(awk '{ print $14 + $15 + $16 + $17 }' "/proc/$p/stat")))
        for child in $(pgrep -P "$p"); do
            total=$((total + $(awk '{ print $14 + $15 }' "/proc/$child/stat" 2>/dev/null || echo 0)))
        done
    done
    echo "$total"
}

if [[ $parts == *" flood "* ]]; then
echo "== flood over $servers servers: 200 attackers x $servers connections, 50 normal clients at 1/s, ${flood_seconds} s, 12 allowed"
flood_run() {  # NAME STORE_OF_SERVER_N(function)
    local name=$1
    ports=()
    redis flushall >/dev/null
    for n in $(seq "$servers"); do start_apache "$name$n" 12 "$($2 "$n")"; done
    sleep 1  # the workers' links to Redis
    local before after out list
    before=$(evalsha_calls)
    list=$(IFS=,; echo "${ports[*]}")
    out=$("$flood" --ports "$list" --path /index.html --attackers 200 --attack-connections "$servers" \
        --normals 50 --normal-interval 1 --seconds "$flood_seconds" --allowed 12 \
        --per-attacker "$work/$name.csv")
    after=$(evalsha_calls)
    local result
    result=$(grep '^RESULT' <<<"$out")
    # Past the allowed count per attacker: median and most.
    local past
    past=$(awk -F, 'NR > 1 && $5 >= 0 { print $5 - 12 }' "$work/$name.csv" | sort -n |
        awk '{ v[NR] = $1 } END { if (NR == 0) print "- -"; else print v[int((NR + 1) / 2)], v[NR] }')
    local admitted
    admitted=$(( $(field "$result" attack_2xx) + $(field "$result" normal_2xx) ))
    echo "$name: $(field "$result" attack_sent) attacker requests, $(field "$result" attack_2xx) served; per attacker past 12: median ${past% *}, most ${past#* }; never refused $(field "$result" never_refused)"
    echo "$name: normal clients refused $(field "$result" normals_ever_refused) of 50, latency p50 $(field "$result" normal_p50_ms) ms p99 $(field "$result" normal_p99_ms) ms; errors $(field "$result" attack_errors)+$(field "$result" normal_errors)"
    awk -v c="$((after - before))" -v a="$admitted" -v n="$name" \
        'BEGIN { printf "%s: Redis script calls %d for %d admitted requests: %.4f per admitted request\n", n, c, a, a ? c / a : 0 }'
    echo "$name $(field "$result" normal_p99_ms)" >>"$work/p99"
    if [ "$name" = farm ]; then
        # Every attacker is locked by now (120 s): their requests alone for 10 s.
        before=$(evalsha_calls)
        out=$("$flood" --ports "$list" --path /index.html --attackers 200 --attack-connections "$servers" \
            --normals 0 --seconds 10)
        after=$(evalsha_calls)
        result=$(grep '^RESULT' <<<"$out")
        echo "farm, locked attackers alone for 10 s: $(field "$result" attack_sent) requests, $(field "$result" attack_2xx) served, Redis script calls $((after - before))"
        for n in $(seq "$servers"); do
            grep -h '^Farm' "$work/farm$n/log/tesvo_cc.figures" | tr -d '\r' | tr '\n' ' ' | sed "s/^/farm figures of server $n: /"
            echo
        done
    fi
    stop_apaches
}
farm_store() { echo "redis://127.0.0.1:$redis_port"; }
table_store() { echo "table"; }
flood_run farm farm_store
flood_run alone table_store
awk '{ p[$1] = $2 } END { printf "added latency of the farm for normal clients, p99: %.1f ms (farm %.1f, alone %.1f)\n", p["farm"] - p["alone"], p["farm"], p["alone"] }' "$work/p99"
fi

if [[ $parts == *" overhead "* ]]; then
echo "== overhead: one server, 64 client addresses, keep-alive, ${overhead_seconds} s per run, nobody over a threshold"
closed_loop() {  # NAME STORE -> "2xx_per_second microseconds_per_request"
    ports=()
    start_apache "$1" 100000 "$2"
    sleep 1
    local out ticks ok redis_before redis_after
    redis_before=$(awk '{ print $14 + $15 }' "/proc/$redis_pid/stat")
    out=$("$flood" --port "${ports[0]}" --path /index.html --attackers 64 --attack-connections 1 --normals 0 \
        --seconds "$overhead_seconds")
    ticks=$(ticks_of "${pids[@]}")
    redis_after=$(awk '{ print $14 + $15 }' "/proc/$redis_pid/stat")
    stop_apaches
    ok=$(awk '$1 == "attackers" { print $4 }' <<<"$out")
    awk -v ok="$ok" -v s="$overhead_seconds" -v t="$ticks" -v r="$((redis_after - redis_before))" -v hz="$(getconf CLK_TCK)" \
        'BEGIN { printf "%.1f %.2f %.2f", ok / s, t / hz * 1e6 / ok, r / hz * 1e6 / ok }'
}
declare -A rate cpu rcpu
for round in $(seq "$overhead_rounds"); do
    line="  round $round:"
    for kind in table farm; do
        store=table
        [ "$kind" = farm ] && store="redis://127.0.0.1:$redis_port"
        read -r r c rc <<<"$(closed_loop "$kind$round" "$store")"
        rate[$kind]+="$r "
        cpu[$kind]+="$c "
        rcpu[$kind]+="$rc "
        line+=" $kind $r/s ${c} us (+Redis ${rc} us);"
    done
    echo "$line"
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# shellcheck disable=SC2086
{
    echo "table $(median ${rate[table]}) $(median ${cpu[table]}) $(median ${rcpu[table]})"
    echo "farm $(median ${rate[farm]}) $(median ${cpu[farm]}) $(median ${rcpu[farm]})"
} >"$work/medians"
awk '{ r[$1] = $2; c[$1] = $3; rc[$1] = $4 } END {
    printf "  median, shared table alone: %9.1f/s %7.2f us per request\n", r["table"], c["table"]
    printf "  median, farm store:         %9.1f/s %7.2f us per request (+ Redis %.2f us)\n", r["farm"], c["farm"], rc["farm"]
    printf "  ratio farm/table: throughput %.3f, Apache processor time per request %.3f\n", r["farm"] / r["table"], c["farm"] / c["table"]
}' "$work/medians"
fi
