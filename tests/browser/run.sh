#!/usr/bin/env bash
# Runs the browser tests of the demo (demo.test.mjs) against a demo server of
# their own: a fresh run directory prepared by scripts/demo-prepare.sh, served
# by lighttpd on a free loopback port with the kvrcgi of BIN_DIR. The server
# is stopped and the run directory removed however the tests end.
#
#   tests/browser/run.sh BIN_DIR
#
# A kvrcgi built with sanitizers gets ASAN_OPTIONS, UBSAN_OPTIONS and
# LSAN_OPTIONS through lighttpd; any report it writes fails the run. (The CGI
# programs inherit lighttpd's standard error, which goes to cgi-stderr.log.)
set -euo pipefail
if (($# != 1)); then
  echo "usage: $0 BIN_DIR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=$(cd "$1" && pwd)

for program in node lighttpd sqlite3 curl /usr/bin/chromium; do
  if ! command -v "$program" >/dev/null; then
    echo "$program is missing: run scripts/install-deps.sh" >&2
    exit 1
  fi
done
"$here/setup.sh"

run=$(mktemp -d "${TMPDIR:-/tmp}/kivora-browser.XXXXXX")
server=""
stop_server() {
  if [[ -n "$server" ]]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=""
  fi
}
finish() {
  local status=$?
  stop_server
  if ((status != 0)); then
    echo "--- lighttpd error log"
    tail -n 30 "$run/lighttpd-error.log" 2>/dev/null || true
    echo "--- standard error of lighttpd and kvrcgi"
    tail -n 60 "$run/cgi-stderr.log" 2>/dev/null || true
    echo "--- last lines of kivora.log"
    tail -n 40 "$run/log/kivora.log" 2>/dev/null || true
  fi
  rm -rf "$run"
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM

free_port() {
  node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); });'
}

# The demo's configuration, adjusted for a test: mail goes to a loopback port
# where nothing listens, so it stays in the spool; the sanitizer options
# reach kvrcgi.
adjust_for_test() {
  local smtp_port
  smtp_port=$(free_port)
  sed -i "/^\[SMTP\]/a SMTP_Server=127.0.0.1\nSMTP_Port=$smtp_port" "$run/kvrsvr.ini"
  local lsan="suppressions=$root/tests/db/lsan.supp"
  [[ -n "${LSAN_OPTIONS:-}" ]] && lsan="$LSAN_OPTIONS:$lsan"
  cat >> "$run/lighttpd.conf" <<CONF
setenv.add-environment += ("ASAN_OPTIONS" => "${ASAN_OPTIONS:-detect_leaks=1}",
                           "UBSAN_OPTIONS" => "${UBSAN_OPTIONS:-print_stacktrace=1}",
                           "LSAN_OPTIONS" => "$lsan")
CONF
}

# A port found free may be taken before lighttpd binds it: a few tries, each
# waiting at most ten seconds for the server to answer.
start_server() {
  local attempt
  for attempt in 1 2 3; do
    port=$(free_port)
    "$root/scripts/demo-prepare.sh" "$run" "$port" "$bin"
    adjust_for_test
    lighttpd -D -f "$run/lighttpd.conf" >>"$run/cgi-stderr.log" 2>&1 &
    server=$!
    for _ in $(seq 100); do
      if curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/style.css"; then
        return 0
      fi
      kill -0 "$server" 2>/dev/null || break
      sleep 0.1
    done
    stop_server
  done
  echo "lighttpd did not start" >&2
  return 1
}

start_server
KIVORA_DEMO_URL="http://127.0.0.1:$port" KIVORA_DEMO_RUN_DIR="$run" \
  timeout 80 node --test --test-reporter=spec "$here/demo.test.mjs"
stop_server

if grep -E "ERROR: (Address|Leak)Sanitizer|runtime error:" "$run/cgi-stderr.log" "$run/lighttpd-error.log"; then
  echo "kvrcgi reported the errors above" >&2
  exit 1
fi
