#!/usr/bin/env bash
# User-space instructions nginx spends per request, with and without the defense module, counted by
# callgrind (repeatable whatever else the machine does, unlike seconds).
#   bench/nginx_instructions.sh [REQUESTS]     (default 2000)
# One nginx process (master_process off, daemon off) serves a 612-byte static file over one
# keep-alive connection; each configuration runs twice, with one request and with REQUESTS, and
# the difference divided by REQUESTS - 1 is its cost per request, so start-up and shutdown drop
# out. Configurations: nginx alone; with the module enforcing (nobody near a limit,
# CCRefuseAllAgentFlag=0 as shipped, crawler signatures on); the same with CCRefuseAllAgentFlag=1.
# Besides the whole runs it counts the module's own handlers alone (the check, the end of each
# request, the byte count). TESVO_MODULE measures another build, TESVO_KEEP=1 keeps the files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
requests=${1:-2000}
build=$root/build-bench
nginx=/usr/sbin/nginx
command -v valgrind >/dev/null || { echo "needs valgrind" >&2; exit 1; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESVO_BUILD_BENCHMARKS=ON \
    -DTESVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target ngx_http_tesvo_cc_module >/dev/null
module=${TESVO_MODULE:-$build/program/ngx_http_tesvo_cc_module.so}

work=$(mktemp -d /tmp/tesvo-nginx-instructions.XXXXXX)
chmod 755 "$work"
[ -n "${TESVO_KEEP:-}" ] && echo "keeping $work" >&2 || trap 'rm -rf "$work"' EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

write_ini() {  # FILE REFUSE_PROXIES
    printf '[System]\r\nIsTesvoCom=1\r\n[CCFireWall]\r\nCCRefuseAllAgentFlag=%s\r\nCCWholeTypeFlag=1\r\n' "$2" >"$1"
    printf 'CCServerPower=100000\r\nCCMaxIpHits=100\r\nCCRefuseSeconds=120\r\nCCSpiders=baidu\r\n' >>"$1"
}

# Instructions of one nginx run that serves N requests: "summary" of callgrind's output.
run() {  # NAME MAIN HTTP N
    local dir=$work/$1.$4
    mkdir -p "$dir/html" "$dir/tmp"
    chmod 755 "$dir" "$dir/html"
    head -c 612 /dev/zero | tr '\0' 'x' >"$dir/html/index.html"
    chmod 644 "$dir/html/index.html"
    local port
    port=$(free_port)
    cat >"$dir/nginx.conf" <<EOF
$2
master_process off;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path $dir/tmp;
    proxy_temp_path $dir/tmp;
    fastcgi_temp_path $dir/tmp;
    uwsgi_temp_path $dir/tmp;
    scgi_temp_path $dir/tmp;
    keepalive_requests 1000000;
$3
    server {
        listen 127.0.0.1:$port;
        root $dir/html;
    }
}
EOF
    valgrind --tool=callgrind --callgrind-out-file="$dir/callgrind.out" "$nginx" -p "$dir" -c "$dir/nginx.conf" \
        2>"$dir/valgrind.log" &
    local vpid=$!
    for _ in $(seq 600); do
        curl -s -o /dev/null "http://127.0.0.1:$port/index.html" 2>/dev/null && break
        sleep 0.2
    done
    if [ "$4" -gt 1 ]; then
        for _ in $(seq $(($4 - 1))); do
            printf 'url = "http://127.0.0.1:%s/index.html"\noutput = "/dev/null"\n' "$port"
        done >"$dir/urls"
        curl -s -K "$dir/urls" >/dev/null
    fi
    # nginx alone under valgrind may miss a single signal in its idle wait: repeated until it ends.
    while kill -TERM "$vpid" 2>/dev/null; do
        sleep 1
    done
    wait "$vpid" 2>/dev/null || true
    awk '/^summary:/ { print $2 }' "$dir/callgrind.out"
    cp "$dir/callgrind.out" "$work/$1.$4.out"
}

# The module's own instructions in a run: its preaccess handler, the end of each counted request
# and its log handler, inclusive of what they call.
module_own() {  # CALLGRIND_OUT
    callgrind_annotate --inclusive=yes --threshold=100 "$1" 2>/dev/null |
        awk '/(PreaccessHandler\(ngx_http_request_s\*\)|FinishRequest\(void\*\)|LogHandler\(ngx_http_request_s\*\)) \[.*ngx_http_tesvo_cc_module\.so\]$/ {
                 gsub(",", "", $1); total += $1 } END { print total + 0 }'
}

per_request() {  # NAME MAIN HTTP
    local none all
    none=$(run "$1" "$2" "$3" 1)
    all=$(run "$1" "$2" "$3" "$requests")
    awk -v a="$all" -v n="$none" -v r="$requests" 'BEGIN { printf "%.0f", (a - n) / (r - 1) }'
}

tesvo_http() {  # NAME REFUSE_PROXIES
    write_ini "$work/$1.ini" "$2"
    mkdir -p "$work/$1-log" && chmod 777 "$work/$1-log"
    printf '    tesvo_cc_config_file %s;\n    tesvo_cc_log_folder %s;\n    tesvo_cc_figures_file %s;\n    tesvo_cc_table_size 1000;\n' \
        "$work/$1.ini" "$work/$1-log" "$work/$1-log/tesvo_cc.figures"
}

plain=$(per_request plain "" "")
guarded=$(per_request guarded "load_module $module;" "$(tesvo_http guarded 0)")
proxies=$(per_request proxies "load_module $module;" "$(tesvo_http proxies 1)")
own() { echo $(( $(module_own "$work/$1.$requests.out") - $(module_own "$work/$1.1.out") )); }
own_guarded=$(own guarded)
own_proxies=$(own proxies)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
printf 'instructions per request (%s requests, keep-alive, callgrind)\n' "$requests"
printf '  nginx alone:                              %8s\n' "$plain"
printf '  with the module, CCRefuseAllAgentFlag=0:  %8s  (x%s)\n' "$guarded" "$(ratio "$guarded" "$plain")"
printf '  with the module, CCRefuseAllAgentFlag=1:  %8s  (x%s)\n' "$proxies" "$(ratio "$proxies" "$plain")"
printf "the module's own handlers per request:\n"
awk -v o="$own_guarded" -v p="$own_proxies" -v r="$requests" -v b="$plain" 'BEGIN {
    printf "  CCRefuseAllAgentFlag=0: %6.0f  (+%.1f %% of nginx alone)\n", o / (r - 1), 100 * o / (r - 1) / b
    printf "  CCRefuseAllAgentFlag=1: %6.0f  (+%.1f %% of nginx alone)\n", p / (r - 1), 100 * p / (r - 1) / b }'
