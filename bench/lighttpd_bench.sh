#!/usr/bin/env bash
# Requests per second through lighttpd + mod_cgi: kvrcgi serving a plain file
# against a minimal C CGI program printing the same page, side by side in one run.
#   bench/lighttpd_bench.sh [seconds] [connections]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
connections=${2:-8}
build=$root/build-release
"$root/scripts/install-deps.sh" >/dev/null
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DKIVORA_TESTS=OFF >/dev/null

work=$(mktemp -d /tmp/kivora-bench-XXXXXX)
trap 'kill "$(cat "$work/lighttpd.pid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/site" "$work/home"
cc -O2 -o "$work/bin/reference" "$root/bench/reference_cgi.c"
cp "$build/bin/kvrcgi" "$work/bin/kvrcgi"
printf 'Content-type: text/html\n\n<html><body><p>Plain page served for the benchmark.</p></body></html>\n' > "$work/site/page.html"
# Plain files are served only from a template directory: site/ is one.
printf '[Template]\nTmpLogicalPath1=\\site\nTmpPhysicalPath1=%s/site\n[Log]\nLogLevel=0\nLogFilePath=%s\n' "$work" "$work" \
  > "$work/home/kvrsvr.ini"

. "$root/bench/lib/lighttpd.sh"
start_bench_lighttpd "$work" "\"KIVORA_HOME\" => \"$work/home\"" /cgi-bin/reference

rate() {  # requests per second for a URL
  wrk -t2 -c"$connections" -d"${seconds}s" "$1" | awk '/Requests\/sec/ {print $2}'
}
check() {  # the page must be whole before it is measured
  curl -sf "$1" | grep -q 'Plain page served' || { echo "bad response from $1" >&2; exit 1; }
}
check "http://127.0.0.1:$port/cgi-bin/reference"
check "http://127.0.0.1:$port/cgi-bin/kvrcgi?template=$work/site/page.html"
reference=$(rate "http://127.0.0.1:$port/cgi-bin/reference")
engine=$(rate "http://127.0.0.1:$port/cgi-bin/kvrcgi?template=$work/site/page.html")
percent=$(python3 -c "print(round(100*$engine/$reference, 1))")
printf '%-28s %10s req/s\n' "reference C CGI program" "$reference" "kvrcgi plain file" "$engine"
printf 'kvrcgi reaches %s %% of the reference (target: at least 85 %%)\n' "$percent"
