#!/usr/bin/env bash
# Upload throughput and memory through lighttpd + mod_cgi: one large file posted
# as multipart/form-data to kvrcgi, and the same body to a minimal C CGI program
# that reads and discards its input. A second minimal program that copies its
# input into a file shows what storing the bytes alone costs on this disk.
# Each CGI process runs under a small wrapper that records its wall time and
# peak resident memory.
#   bench/upload_bench.sh [size-in-MiB]     (default 500)
# Targets: kvrcgi within 2x the reference time, peak memory under 16 MiB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-500}
build=$root/build-release
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DKIVORA_TESTS=OFF >/dev/null

work=$(mktemp -d /tmp/kivora-upload-bench-XXXXXX)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work"/{bin,real,site,home,uploads,lighttpd-tmp}

# The reference: reads standard input to its end and throws it away.
cat > "$work/discard.c" <<'C'
#include <stdio.h>
#include <unistd.h>
int main(void) {
    static char block[1 << 16];
    while (read(0, block, sizeof block) > 0) {}
    fputs("Content-type: text/plain\n\ndiscarded\n", stdout);
    return 0;
}
C
# The floor for storing: copies standard input into a file and removes it again.
cat > "$work/store.c" <<'C'
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
int main(void) {
    static char block[1 << 17];
    char path[4096];
    snprintf(path, sizeof path, "%s/store-XXXXXX", getenv("TMP") ? getenv("TMP") : "/tmp");
    int fd = mkstemp(path);
    if (fd < 0) return 1;
    ssize_t got;
    while ((got = read(0, block, sizeof block)) > 0)
        if (write(fd, block, (size_t)got) != got) return 1;
    close(fd);
    unlink(path);
    fputs("Content-type: text/plain\n\nstored a copy\n", stdout);
    return 0;
}
C
cc -O2 -o "$work/real/discard" "$work/discard.c"
cc -O2 -o "$work/real/store" "$work/store.c"
cc -O2 -o "$work/measure" "$root/bench/lib/measure.c"
cp "$build/bin/kvrcgi" "$work/real/kvrcgi"
for program in kvrcgi discard store; do
  printf '#!/bin/sh\nexec %s %s %s\n' "$work/measure" "$work/$program.figures" "$work/real/$program" > "$work/bin/$program"
  chmod +x "$work/bin/$program"
done

printf 'Content-type: text/plain\n\nstored\n' > "$work/site/page.html"
cat > "$work/home/kvrsvr.ini" <<INI
[Template]
TmpLogicalPath1=\\site
TmpPhysicalPath1=$work/site
[Log]
LogLevel=0
LogFilePath=$work
[File IO]
FileIOLogicalPath1=\\temp
FileIOPhysicalPath1=$work/uploads
FileRead1=1
FileWrite1=1
INI

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/lighttpd.conf" <<CONF
server.modules = ("mod_alias", "mod_setenv", "mod_cgi")
server.bind = "127.0.0.1"
server.port = $port
server.document-root = "$work/site"
server.errorlog = "$work/error.log"
server.upload-dirs = ("$work/lighttpd-tmp")
server.max-request-size = 4194304
alias.url = ("/cgi-bin/" => "$work/bin/")
\$HTTP["url"] =~ "^/cgi-bin/" { cgi.assign = ("" => "") }
setenv.add-environment = ("KIVORA_HOME" => "$work/home", "TMP" => "$work/uploads")
CONF
lighttpd -D -f "$work/lighttpd.conf" &
pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/page.html" && break; sleep 0.1; done

echo "Making a ${size_mib} MiB file of random bytes ..."
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/upload.bin"

upload() {  # program query -> curl's total seconds
  curl -sS --max-time 900 -o "$work/response" -w '%{time_total}' \
    -F "title=benchmark" -F "upload=@$work/upload.bin;type=application/octet-stream" \
    "http://127.0.0.1:$port/cgi-bin/$1$2"
}
reference_total=$(upload discard "")
grep -q discarded "$work/response" || { echo "bad response from the reference" >&2; exit 1; }
store_total=$(upload store "")
grep -q "stored a copy" "$work/response" || { echo "bad response from the storing reference" >&2; exit 1; }
engine_total=$(upload kvrcgi "?template=$work/site/page.html")
grep -q stored "$work/response" || { echo "bad response from kvrcgi:" >&2; head -c 500 "$work/response" >&2; exit 1; }

stored=$(ls "$work/uploads")
cmp -s "$work/upload.bin" "$work/uploads/$stored" || { echo "stored upload differs from the original" >&2; exit 1; }
rm -f "$work/upload.bin" "$work/uploads/$stored"

read -r reference_cgi reference_rss < "$work/discard.figures"
read -r store_cgi store_rss < "$work/store.figures"
read -r engine_cgi engine_rss < "$work/kvrcgi.figures"
printf '%s MiB upload               CGI process   request total   peak RSS\n' "$size_mib"
printf '%-28s %8s s     %8s s   %6s KiB\n' "reference (read, discard)" "$reference_cgi" "$reference_total" "$reference_rss"
printf '%-28s %8s s     %8s s   %6s KiB\n' "reference (read, store)" "$store_cgi" "$store_total" "$store_rss"
printf '%-28s %8s s     %8s s   %6s KiB\n' "kvrcgi (parse, store)" "$engine_cgi" "$engine_total" "$engine_rss"
python3 - "$reference_cgi" "$reference_total" "$store_cgi" "$engine_cgi" "$engine_total" "$engine_rss" <<'PY'
import sys
ref_cgi, ref_total, store_cgi, cgi, total, rss = map(float, sys.argv[1:])
ratio = lambda a, b: a / b if b > 0 else float("inf")
print(f"kvrcgi request time: {ratio(total, ref_total):.2f}x the reference (target: at most 2x)")
print(f"kvrcgi process time: {ratio(cgi, ref_cgi):.2f}x the discarding reference, "
      f"{ratio(cgi, store_cgi):.2f}x the storing one")
print(f"kvrcgi peak memory: {rss / 1024:.1f} MiB (target: under 16 MiB)")
PY
