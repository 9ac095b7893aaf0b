#!/usr/bin/env bash
# Prepares a run directory for the Kivora demo without starting anything:
# fills the configuration templates of examples/config with the checkout, the
# run directory, the directory of kvrcgi and the port, and creates the SQLite
# employee directory from its seed script when the run directory has none yet.
# scripts/demo.sh uses it for run/demo/; the browser tests use it for a
# directory and a port of their own.
#
#   scripts/demo-prepare.sh RUN_DIR PORT BIN_DIR
#   lighttpd -D -f RUN_DIR/lighttpd.conf
#
# KIVORA_DEMO_RUN=1 appends the second configuration, which lets templates run
# programs (run.kvt).
set -euo pipefail
if (($# != 3)); then
  echo "usage: $0 RUN_DIR PORT BIN_DIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
run=$(cd "$1" && pwd)
port=$2
bin=$(cd "$3" && pwd)
config=$root/examples/config

mkdir -p "$run"/{log,spool,mail-sent,mail-failed,tmp,data}
fill() {
  sed -e "s|@ROOT@|$root|g" -e "s|@RUN@|$run|g" -e "s|@BIN@|$bin|g" -e "s|@PORT@|$port|g" "$1" > "$2"
}
fill "$config/kvrsvr.ini.in" "$run/kvrsvr.ini"
if [[ "${KIVORA_DEMO_RUN:-0}" == 1 ]]; then
  fill "$config/kvrsvr-run.ini.in" "$run/kvrsvr-run.part"
  cat "$run/kvrsvr-run.part" >> "$run/kvrsvr.ini"
  rm -f "$run/kvrsvr-run.part"
fi
cp "$config/kvr_msg.ini" "$run/kvr_msg.ini"
fill "$config/lighttpd.conf.in" "$run/lighttpd.conf"
fill "$config/odbc.ini.in" "$run/odbc.ini"
cp "$config/odbcinst.ini" "$run/odbcinst.ini"
# The employee directory keeps what visitors added across runs of the demo.
[[ -f "$run/employees.db" ]] || sqlite3 "$run/employees.db" < "$root/examples/data/employees.sql"
