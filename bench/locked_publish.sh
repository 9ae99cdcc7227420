#!/usr/bin/env bash
# What publishing the list of locked clients costs Apache's parent: its processor time (from
# /proc) over SECONDS, first with nobody locked, then with ENTRIES clients locked.
#   bench/locked_publish.sh [ENTRIES] [SECONDS]     (defaults 10000 and 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
entries=${1:-10000}
seconds=${2:-60}
build=$root/build-bench
apache=/usr/sbin/apache2
modules=/usr/lib/apache2/modules
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESVO_BUILD_BENCHMARKS=ON \
    -DTESVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target tesvo_cc >/dev/null
module=${TESVO_MODULE:-$build/program/tesvo_cc.so}
work=$(mktemp -d /tmp/tesvo-locked.XXXXXX)
chmod 755 "$work"
trap '[ -f "$work/httpd.pid" ] && kill "$(cat "$work/httpd.pid")" 2>/dev/null; sleep 1; rm -rf "$work"' EXIT
mkdir -p "$work/htdocs" "$work/log"
chmod 777 "$work/log"
echo hello >"$work/htdocs/a.html"
chmod 755 "$work/htdocs"
chmod 644 "$work/htdocs/a.html"
printf '[System]\r\nIsTesvoCom=1\r\n[CCFireWall]\r\nCCWholeTypeFlag=1\r\nCCServerPower=1\r\nCCMaxIpHits=100\r\nCCRefuseSeconds=3600\r\n' >"$work/tesvo_cc.ini"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
user=
[ "$(id -u)" -eq 0 ] && user=$'User nobody\nGroup nogroup'
cat >"$work/httpd.conf" <<CONF
ServerRoot "$work"
DefaultRuntimeDir "$work"
PidFile "$work/httpd.pid"
ErrorLog "$work/error.log"
LogLevel warn
Listen 127.0.0.1:$port
ServerName 127.0.0.1
$user
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
DocumentRoot "$work/htdocs"
<Directory "$work/htdocs">
    Require all granted
</Directory>
LoadModule tesvo_cc_module $module
TesvoCCConfigFile $work/tesvo_cc.ini
TesvoCCLogFolder $work/log
TesvoCCFiguresFile $work/tesvo_cc.figures
TesvoCCTableSize 100000
CONF
"$apache" -f "$work/httpd.conf" -k start
for _ in $(seq 100); do [ -s "$work/httpd.pid" ] && break; sleep 0.1; done
sleep 2
parent=$(cat "$work/httpd.pid")
tick=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$parent/stat"; }
measure() {  # LABEL
    local before after
    before=$(cpu)
    sleep "$seconds"
    after=$(cpu)
    awk -v a="$after" -v b="$before" -v t="$tick" -v s="$seconds" -v l="$1" \
        'BEGIN { printf "%s: parent %.2f s of processor in %d s = %.2f %% of one core\n", l, (a - b) / t, s, 100 * (a - b) / t / s }'
}
measure "nobody locked"
# Each client's second request for the page locks it (CCServerPower=1).
python3 - "$port" "$entries" <<'PY'
import socket, sys
port, n = int(sys.argv[1]), int(sys.argv[2])
for i in range(n):
    source = "127.%d.%d.%d" % (100 + i // 65536, i // 256 % 256, i % 256)
    for _ in range(2):
        s = socket.create_connection(("127.0.0.1", port), source_address=(source, 0))
        s.sendall(b"GET /a.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        while s.recv(65536):
            pass
        s.close()
PY
sleep 2
listed=$(awk -F= '/^Listed=/ { print $2 + 0 }' "$work/tesvo_cc.locked" | tr -d '\r')
echo "listed in tesvo_cc.locked: $listed ($(stat -c %s "$work/tesvo_cc.locked") bytes)"
measure "$listed locked"
