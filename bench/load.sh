#!/usr/bin/env bash
# Load and concurrency: lighttpd + kvrcgi driven by wrk with many connections
# at once on a page that logs, appends a line to a file through kivFileOpen,
# spools a mail and inserts a row into SQLite. Afterwards bench/load/check.py
# checks that every request got a whole page and that nothing was lost,
# doubled or interleaved (log messages, file lines, spool files, rows).
#   bench/load.sh [seconds] [connections]       (default 60 s, 50 connections)
# KIVORA_BENCH_BUILD names the build directory (default: build-release).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
connections=${2:-50}
build=${KIVORA_BENCH_BUILD:-$root/build-release}
"$root/scripts/install-deps.sh" >/dev/null
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DKIVORA_TESTS=OFF >/dev/null

work=$(mktemp -d /tmp/kivora-load-XXXXXX)
trap 'kill "$(cat "$work/lighttpd.pid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/site" "$work/home/data" "$work/home/spool" "$work/log"
cp "$build/bin/kvrcgi" "$work/bin/kvrcgi"

sqlite3 "$work/home/load.db" "PRAGMA journal_mode=WAL; CREATE TABLE hits (n INTEGER PRIMARY KEY, tag VARCHAR(40));" >/dev/null
cat > "$work/home/odbcinst.ini" <<INI
[SQLite3]
Driver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so
INI
cat > "$work/home/odbc.ini" <<INI
[load]
Driver=SQLite3
Database=$work/home/load.db
Timeout=30000
INI
# The mail server's port is closed: mail stays in the spool, one file each.
cat > "$work/home/kvrsvr.ini" <<INI
[Template]
TmpLogicalPath1=\\
TmpPhysicalPath1=$work/home/templates
TmpExtension=kvt
[Log]
LogLevel=1
LogAppend=1
LogFilePath=$work/log
[SMTP]
MailSpoolPath=$work/home/spool
SMTP_Server=127.0.0.1
SMTP_Port=1
[File IO]
FileIOLogicalPath1=\\data
FileIOPhysicalPath1=$work/home/data
FileRead1=1
FileWrite1=1
[ODBC]
SQLDataSource1=load
INI
printf '[ErrorMsg]\n' > "$work/home/kvr_msg.ini"
mkdir -p "$work/home/templates"
payload=$(printf 'x%.0s' $(seq 200))
cat > "$work/home/templates/load.kvt" <<KVT
<kivFileOpen name="\\data\\lines.txt" mode="append" as="f">
<kivFilePutLine file="f" value="line id=#url.id# payload=$payload">
<kivFileClose file="f">
<kivDbQuery name="ins" datasource="load" sql="INSERT INTO hits (tag) VALUES ('#url.id#')">
<kivMail To="load@example.org" From="bench@example.org" Subject="load #url.id#">mail for #url.id#</kivMail>
<kivPrint>LOAD-OK id=#url.id# END</kivPrint>
KVT

. "$root/bench/lib/lighttpd.sh"
echo ready > "$work/site/ready.txt"
start_bench_lighttpd "$work" "\"KIVORA_HOME\" => \"$work/home\", \"ODBCSYSINI\" => \"$work/home\", \"ODBCINI\" => \"$work/home/odbc.ini\"" \
  /ready.txt

echo "load: $connections connections for $seconds s on a page that logs, appends, spools and inserts"
wrk -t 2 -c "$connections" -d "${seconds}s" --timeout 30s --latency -s "$root/bench/load/requests.lua" \
  "http://127.0.0.1:$port" -- "$work" | sed -n '/Latency/,/Transfer/p'
# Let requests the client left behind finish (or be cut off) before counting.
sleep 3
python3 "$root/bench/load/check.py" "$work"
