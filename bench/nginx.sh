#!/usr/bin/env bash
# Benchmarks of the defense in Debian's nginx on loopback (not part of the test run).
#   bench/nginx.sh [FLOOD_SECONDS]     (default 60)
# TESVO_BENCH_PARTS (default "overhead flood") chooses the parts.
# 1. Overhead: a small static file (612 bytes) over keep-alive from 64 client addresses, each far
#    below the thresholds, with the module enforcing against the same nginx without it (alternating
#    runs, median of each; TESVO_OVERHEAD_ROUNDS, default 3, of TESVO_OVERHEAD_SECONDS, default 15).
#    Besides requests per second, nginx's processor time per request (master and workers), and the
#    median of each round's ratios (its two runs back to back). Instructions per request under
#    callgrind, which the load does not move: bench/nginx_instructions.sh.
# 2. Accuracy under flood: 200 attacking addresses (2 connections each, the next request as soon as
#    an answer arrives) and 50 normal clients (one request a second each) for FLOOD_SECONDS, against
#    the module (CCServerPower=12, CCMaxIpHits=12, CCRefuseSeconds=120) and against the same nginx
#    with its own limit_req and limit_conn at the same thresholds (12 requests at once, then 12 per
#    10 s; 12 connections). The module twice: as built (a refusal keeps the keep-alive connection)
#    and a copy whose refusals close the connection (TESVO_NGINX_REFUSAL_CLOSES=1).
# Both run nginx with two worker processes, as root's workers as nobody.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flood_seconds=${1:-60}
overhead_seconds=${TESVO_OVERHEAD_SECONDS:-15}
overhead_rounds=${TESVO_OVERHEAD_ROUNDS:-3}
build=$root/build-bench
nginx=/usr/sbin/nginx

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESVO_BUILD_BENCHMARKS=ON \
    -DTESVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target ngx_http_tesvo_cc_module ngx_http_tesvo_cc_module_closing flood >/dev/null
flood=$build/bench/flood
module=$build/program/ngx_http_tesvo_cc_module.so
closing_module=$build/bench/ngx_http_tesvo_cc_module_closing.so
parts=" ${TESVO_BENCH_PARTS:-overhead flood} "

work=$(mktemp -d /tmp/tesvo-nginx-bench.XXXXXX)
chmod 755 "$work"
pid=
stop_nginx() {
    if [ -n "$pid" ]; then
        kill -QUIT "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        pid=
    fi
}
cleanup() { stop_nginx; rm -rf "$work"; }
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
field() { sed -n 's/.* '"$2"'=\([^ ]*\).*/\1/p' <<<"$1"; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

write_ini() {  # FILE POWER HITS
    printf '[System]\r\nIsTesvoCom=1\r\n\r\n[CCFireWall]\r\nCCRefuseAllAgentFlag=0\r\nCCFileType=.asp,.php,.aspx\r\n' >"$1"
    printf 'CCWholeTypeFlag=1\r\nCCServerPower=%s\r\nCCRefuseSeconds=120\r\nCCMaxIpHits=%s\r\n' "$2" "$3" >>"$1"
    # A crawler signature, so that the verification of crawlers is on (nobody here claims to be one).
    printf 'CCSpiders=baidu\r\n' >>"$1"
}

# Starts nginx with MAIN lines before the events block and HTTP lines in the http block; sets $port.
start_nginx() {  # NAME MAIN HTTP
    local dir=$work/$1
    mkdir -p "$dir/html" "$dir/tmp"
    chmod 755 "$dir" "$dir/html"
    head -c 612 /dev/zero | tr '\0' 'x' >"$dir/html/index.html"
    chmod 644 "$dir/html/index.html"
    port=$(free_port)
    local user=
    [ "$(id -u)" -eq 0 ] && user="user nobody nogroup;"
    cat >"$dir/nginx.conf" <<EOF
$2
worker_processes 2;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
$user
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $dir/tmp;
    proxy_temp_path $dir/tmp;
    fastcgi_temp_path $dir/tmp;
    uwsgi_temp_path $dir/tmp;
    scgi_temp_path $dir/tmp;
    keepalive_requests 100000;
$3
    server {
        listen 127.0.0.1:$port;
        root $dir/html;
    }
}
EOF
    "$nginx" -p "$dir" -c "$dir/nginx.conf" &
    pid=$!
    for _ in $(seq 100); do
        curl -s -o /dev/null "http://127.0.0.1:$port/index.html" && return 0
        sleep 0.1
    done
    echo "nginx did not start:" >&2
    cat "$dir/error.log" >&2
    exit 1
}

# Processor time of nginx so far, in clock ticks: the master, its ended children, the live ones.
nginx_ticks() {
    local total child
    total=$(awk '{ print $14 + $15 + $16 + $17 }' "/proc/$pid/stat")
    for child in $(pgrep -P "$pid"); do
        total=$((total + $(awk '{ print $14 + $15 }' "/proc/$child/stat" 2>/dev/null || echo 0)))
    done
    echo "$total"
}

tesvo_main() { echo "load_module ${1:-$module};"; }
tesvo_http() {  # NAME POWER HITS
    write_ini "$work/$1.ini" "$2" "$3"
    mkdir -p "$work/$1-log" && chmod 777 "$work/$1-log"
    printf '    tesvo_cc_config_file %s;\n    tesvo_cc_log_folder %s;\n    tesvo_cc_figures_file %s;\n' \
        "$work/$1.ini" "$work/$1-log" "$work/$1-log/tesvo_cc.figures"
}

if [[ $parts == *" overhead "* ]]; then
echo "== overhead: 64 client addresses, keep-alive, ${overhead_seconds} s per run, nobody over a threshold"
closed_loop() {  # NAME MAIN HTTP -> "2xx_per_second microseconds_per_request"
    start_nginx "$1" "$2" "$3"
    local out ticks
    out=$("$flood" --port "$port" --path /index.html --attackers 64 --attack-connections 1 --normals 0 \
        --seconds "$overhead_seconds")
    ticks=$(nginx_ticks)
    stop_nginx
    awk '$1 == "attackers" { print $4, $5 }' <<<"$out" >"$work/last"
    local ok refused
    read -r ok refused <"$work/last"
    [ "$refused" = 0 ] || echo "  (warning: $refused refusals in the overhead run)" >&2
    awk -v ok="$ok" -v s="$overhead_seconds" -v t="$ticks" -v hz="$(getconf CLK_TCK)" \
        'BEGIN { printf "%.1f %.2f", ok / s, t / hz * 1e6 / ok }'
}
declare -A rate cpu
for round in $(seq "$overhead_rounds"); do
    # Which goes first alternates, so that a load rising or falling through a round favours neither.
    if ((round % 2)); then
        read -r r c <<<"$(closed_loop plain "" "")"
        read -r g d <<<"$(closed_loop guarded "$(tesvo_main)" "$(tesvo_http guarded 100000 100)")"
    else
        read -r g d <<<"$(closed_loop guarded "$(tesvo_main)" "$(tesvo_http guarded 100000 100)")"
        read -r r c <<<"$(closed_loop plain "" "")"
    fi
    rate[plain]+="$r "
    cpu[plain]+="$c "
    rate[guarded]+="$g "
    cpu[guarded]+="$d "
    # Each round's pair ran back to back, under much the same load: their ratios vary less.
    pair=$(awk -v r="$r" -v g="$g" -v c="$c" -v d="$d" 'BEGIN { printf "%.3f %.3f", g / r, d / c }')
    rate[ratio]+="${pair% *} "
    cpu[ratio]+="${pair#* } "
    echo "  round $round: without $r/s ${c} us; with the module $g/s ${d} us; ratios $pair"
done
# shellcheck disable=SC2086
rp=$(median ${rate[plain]}) cp=$(median ${cpu[plain]}) rg=$(median ${rate[guarded]}) cg=$(median ${cpu[guarded]})
printf '  median without the module:        %9.1f/s %7.2f us per request\n' "$rp" "$cp"
printf '  median with the module enforcing: %9.1f/s %7.2f us per request\n' "$rg" "$cg"
awk -v rp="$rp" -v rg="$rg" -v cp="$cp" -v cg="$cg" \
    'BEGIN { printf "  ratio of the medians, with/without: throughput %.3f, processor time per request %.3f\n", rg / rp, cg / cp }'
# shellcheck disable=SC2086
printf '  median of the rounds ratios:      throughput %s, processor time per request %s\n' \
    "$(median ${rate[ratio]})" "$(median ${cpu[ratio]})"
fi

if [[ $parts == *" flood "* ]]; then
echo "== accuracy under flood: 200 attackers x 2 connections, 50 normal clients at 1/s, ${flood_seconds} s"
flood_run() {  # NAME MAIN HTTP
    start_nginx "$1" "$2" "$3"
    local out ticks result answers
    out=$("$flood" --port "$port" --path /index.html --attackers 200 --attack-connections 2 --normals 50 \
        --normal-interval 1 --seconds "$flood_seconds" --allowed 12 --per-attacker "$work/$1.csv")
    ticks=$(nginx_ticks)
    stop_nginx
    result=$(grep '^RESULT' <<<"$out")
    answers=$(($(field "$result" attack_2xx) + $(field "$result" attack_refused) + $(field "$result" normal_2xx) +
        $(field "$result" normal_refused)))
    echo "$out" | sed '$d'
    printf '%s nginx_us_per_answer=%s\n' "$result" \
        "$(awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" -v n="$answers" 'BEGIN { printf "%.1f", t / hz * 1e6 / n }')"
}
echo "-- with the module (CCServerPower=12, CCMaxIpHits=12, CCRefuseSeconds=120), refusals keeping the connection"
ours=$(flood_run tesvo "$(tesvo_main)" "$(tesvo_http tesvo 12 12)")
echo "$ours" | grep -v '^RESULT'
echo "-- the same, refusals closing the connection"
closing=$(flood_run closing "$(tesvo_main "$closing_module")" "$(tesvo_http closing 12 12)")
echo "$closing" | grep -v '^RESULT'
echo "-- with limit_req (12 at once, then 12 per 10 s: rate=72r/m burst=11 nodelay) and limit_conn 12"
limits='    limit_req_zone $binary_remote_addr zone=pages:10m rate=72r/m;
    limit_conn_zone $binary_remote_addr zone=conns:10m;
    limit_req zone=pages burst=11 nodelay;
    limit_conn conns 12;
    limit_req_status 429;
    limit_conn_status 429;'
theirs=$(flood_run limits "" "$limits")
echo "$theirs" | grep -v '^RESULT'
ro=$(grep '^RESULT' <<<"$ours")
rc=$(grep '^RESULT' <<<"$closing")
rt=$(grep '^RESULT' <<<"$theirs")
printf '%-44s %14s %14s %14s\n' "side by side" "module, keeps" "module, closes" "limit_req"
for key in served_min served_max served_exact never_refused attack_2xx attack_refused attack_errors later_refused_pct normals_ever_refused \
    normal_refused normal_2xx_per_s normal_p50_ms normal_p99_ms nginx_us_per_answer; do
    printf '%-44s %14s %14s %14s\n' "$key" "$(field "$ro" "$key")" "$(field "$rc" "$key")" "$(field "$rt" "$key")"
done
fi
