#!/usr/bin/env bash
# User-space instructions Apache spends per request, with and without the defense module, counted
# by callgrind (repeatable whatever else the machine does, unlike seconds).
#   bench/instructions.sh [REQUESTS]     (default 2000)
# One Apache process (-X, event MPM) serves a 612-byte static file over one keep-alive connection;
# each configuration runs twice, with no request and with REQUESTS, and the difference divided
# by REQUESTS is its cost per request, so start-up and shutdown drop out. Configurations: Apache
# alone; with ExtendedStatus On (what an earlier module switched on); with the module enforcing
# (nobody near a limit), first with CCRefuseAllAgentFlag=0 (the shipped value) then =1, then in
# dry run (CCLogOnlyFlag=1, the shipped flags otherwise).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
requests=${1:-2000}
build=$root/build-bench
apache=/usr/sbin/apache2
modules=/usr/lib/apache2/modules
command -v valgrind >/dev/null || { echo "needs valgrind" >&2; exit 1; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESVO_BUILD_BENCHMARKS=ON \
    -DTESVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tesvo_cc >/dev/null
module=${TESVO_MODULE:-$build/program/tesvo_cc.so}

work=$(mktemp -d /tmp/tesvo-instructions.XXXXXX)
chmod 755 "$work"
[ -n "${TESVO_KEEP:-}" ] && echo "keeping $work" >&2 || trap 'rm -rf "$work"' EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

write_ini() {  # FILE REFUSE_PROXIES [DRY_RUN]
    printf '[System]\r\nIsTesvoCom=1\r\n[CCFireWall]\r\nCCRefuseAllAgentFlag=%s\r\nCCWholeTypeFlag=1\r\n' "$2" >"$1"
    printf 'CCLogOnlyFlag=%s\r\n' "${3:-0}" >>"$1"
    printf 'CCServerPower=100000\r\nCCMaxIpHits=100\r\nCCRefuseSeconds=120\r\nCCSpiders=baidu\r\n' >>"$1"
}

# Instructions of one Apache -X run that serves N requests: "Ir" of callgrind's summary.
run() {  # NAME EXTRA_CONFIG N
    local dir=$work/$1.$3
    mkdir -p "$dir/htdocs" "$dir/log"
    chmod 755 "$dir" "$dir/htdocs"
    chmod 777 "$dir/log"
    head -c 612 /dev/zero | tr '\0' 'x' >"$dir/htdocs/index.html"
    chmod 644 "$dir/htdocs/index.html"
    local port user=
    port=$(free_port)
    [ "$(id -u)" -eq 0 ] && user=$'User nobody\nGroup nogroup'
    cat >"$dir/httpd.conf" <<CONF
ServerRoot "$dir"
DefaultRuntimeDir "$dir"
PidFile "$dir/httpd.pid"
ErrorLog "$dir/error.log"
LogLevel warn
Listen 127.0.0.1:$port
ServerName 127.0.0.1
$user
LoadModule mpm_event_module $modules/mod_mpm_event.so
KeepAlive On
MaxKeepAliveRequests 0
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule mime_module $modules/mod_mime.so
TypesConfig /etc/mime.types
DocumentRoot "$dir/htdocs"
<Directory "$dir/htdocs">
    Require all granted
</Directory>
$2
CONF
    # Created ahead and open to all: the server writes it after it has given up root.
    : >"$dir/log/callgrind.out"
    chmod 666 "$dir/log/callgrind.out"
    valgrind --tool=callgrind --callgrind-out-file="$dir/log/callgrind.out" --trace-children=no \
        "$apache" -X -f "$dir/httpd.conf" 2>"$dir/valgrind.log" &
    local vpid=$!
    for _ in $(seq 600); do
        curl -s -o /dev/null "http://127.0.0.1:$port/index.html" 2>/dev/null && break
        sleep 0.2
    done
    if [ "$3" -gt 1 ]; then
        local urls=$dir/urls
        for _ in $(seq $(($3 - 1))); do
            printf 'url = "http://127.0.0.1:%s/index.html"\noutput = "/dev/null"\n' "$port"
        done >"$urls"
        curl -s -K "$urls" >/dev/null
    fi
    kill -TERM "$vpid"
    wait "$vpid" 2>/dev/null || true
    awk '/^summary:/ { print $2 }' "$dir/log/callgrind.out"
    cp "$dir/log/callgrind.out" "$work/$1.$3.out"
}

# The module's own instructions in a run: its request hook, its quick handler, the end of each
# request and its log hook, inclusive of what they call. Unlike the difference of two whole runs, this does not move
# with the server's own timers, whose work under the slow instrumented run varies by about 1 %.
module_own() {  # CALLGRIND_OUT
    callgrind_annotate --inclusive=yes --threshold=100 "$1" 2>/dev/null |
        awk '/(PostReadRequest\(request_rec\*\)|QuickHandler\(request_rec\*, int\)|:FinishRequest|LogTransaction\(request_rec\*\)) \[.*tesvo_cc\.so\]$/ {
                 gsub(",", "", $1); total += $1 } END { print total + 0 }'
}

per_request() {  # NAME EXTRA_CONFIG
    local none all
    none=$(run "$1" "$2" 1)
    all=$(run "$1" "$2" "$requests")
    awk -v a="$all" -v n="$none" -v r="$requests" 'BEGIN { printf "%.0f", (a - n) / (r - 1) }'
}

tesvo() {  # NAME REFUSE_PROXIES [DRY_RUN]
    write_ini "$work/$1.ini" "$2" "${3:-0}"
    # The smallest table: the figures thread scans it once a second, which under the slow
    # instrumented server would otherwise count against each request.
    printf 'LoadModule tesvo_cc_module %s\nTesvoCCConfigFile %s\nTesvoCCLogFolder %s\nTesvoCCFiguresFile %s\nTesvoCCTableSize 1000\n' \
        "$module" "$work/$1.ini" "$work/log-$1" "$work/$1.figures"
}

plain=$(per_request plain "")
extended=$(per_request extended "LoadModule status_module $modules/mod_status.so
ExtendedStatus On")
guarded=$(per_request guarded "$(tesvo guarded 0)")
proxies=$(per_request proxies "$(tesvo proxies 1)")
dryrun=$(per_request dryrun "$(tesvo dryrun 0 1)")
own_guarded=$(( $(module_own "$work/guarded.$requests.out") - $(module_own "$work/guarded.1.out") ))
own_proxies=$(( $(module_own "$work/proxies.$requests.out") - $(module_own "$work/proxies.1.out") ))
own_dryrun=$(( $(module_own "$work/dryrun.$requests.out") - $(module_own "$work/dryrun.1.out") ))
printf 'instructions per request (%s requests, keep-alive, callgrind)\n' "$requests"
printf '  Apache alone:                            %8s\n' "$plain"
printf '  Apache, ExtendedStatus On:               %8s  (x%s)\n' "$extended" "$(awk -v a="$extended" -v b="$plain" 'BEGIN { printf "%.3f", a / b }')"
printf '  with the module, CCRefuseAllAgentFlag=0:  %8s  (x%s)\n' "$guarded" "$(awk -v a="$guarded" -v b="$plain" 'BEGIN { printf "%.3f", a / b }')"
printf '  with the module, CCRefuseAllAgentFlag=1:  %8s  (x%s)\n' "$proxies" "$(awk -v a="$proxies" -v b="$plain" 'BEGIN { printf "%.3f", a / b }')"
printf '  with the module, dry run (CCLogOnlyFlag=1): %5s  (x%s)\n' "$dryrun" "$(awk -v a="$dryrun" -v b="$plain" 'BEGIN { printf "%.3f", a / b }')"
printf "the module's own hooks per request (the part of the above that is the module's):\n"
awk -v o="$own_guarded" -v p="$own_proxies" -v r="$requests" -v b="$plain" 'BEGIN {
    printf "  CCRefuseAllAgentFlag=0: %6.0f  (+%.1f %% of Apache alone)\n", o / (r - 1), 100 * o / (r - 1) / b
    printf "  CCRefuseAllAgentFlag=1: %6.0f  (+%.1f %% of Apache alone)\n", p / (r - 1), 100 * p / (r - 1) / b }'
awk -v d="$own_dryrun" -v o="$own_guarded" -v r="$requests" 'BEGIN {
    printf "  dry run:                %6.0f  (x%.3f of enforcing)\n", d / (r - 1), d / o }'
