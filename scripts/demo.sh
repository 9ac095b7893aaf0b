#!/usr/bin/env bash
# Runs the Kivora demo: installs what is missing, builds, and serves examples/
# through lighttpd and kvrcgi on http://127.0.0.1:8080/ until Ctrl-C.
# KIVORA_DEMO_RUN=1 also lets templates run programs (kivRun); KIVORA_DEMO_PORT
# picks another port.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
port=${KIVORA_DEMO_PORT:-8080}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"

run=$root/run/demo
mkdir -p "$run"/{log,spool,mail-sent,mail-failed,tmp,data}
fill() {
  sed -e "s|@ROOT@|$root|g" -e "s|@RUN@|$run|g" -e "s|@BIN@|$root/build/bin|g" -e "s|@PORT@|$port|g" "$1" > "$2"
}
fill "$root/examples/config/kvrsvr.ini.in" "$run/kvrsvr.ini"
if [[ "${KIVORA_DEMO_RUN:-0}" == 1 ]]; then
  # The second configuration: templates may run programs (run.kvt).
  fill "$root/examples/config/kvrsvr-run.ini.in" "$run/kvrsvr-run.part"
  cat "$run/kvrsvr-run.part" >> "$run/kvrsvr.ini"
  rm -f "$run/kvrsvr-run.part"
fi
cp "$root/examples/config/kvr_msg.ini" "$run/kvr_msg.ini"
fill "$root/examples/config/lighttpd.conf.in" "$run/lighttpd.conf"
fill "$root/examples/config/odbc.ini.in" "$run/odbc.ini"
cp "$root/examples/config/odbcinst.ini" "$run/odbcinst.ini"
# The employee directory lives in a SQLite file made from the seed script once.
[[ -f "$run/employees.db" ]] || sqlite3 "$run/employees.db" < "$root/examples/data/employees.sql"

echo "Kivora demo: http://127.0.0.1:$port/   (Ctrl-C stops it; log in $run/log/kivora.log)"
exec lighttpd -D -f "$run/lighttpd.conf"
