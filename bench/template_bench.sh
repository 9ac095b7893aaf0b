#!/usr/bin/env bash
# What running a template costs a whole kvrcgi request.
#   1. A page whose kivFor prints a variable 1,000 times. Target: under 5 ms.
#   2. A 100-line page with 20 tags against the plain-file request of
#      bench/lighttpd_bench.sh. Target: under 10 % more.
# Each page is measured as whole processes (kvrcgi started directly, many
# times, median wall time) and, for 2, also through lighttpd + mod_cgi with wrk.
#   bench/template_bench.sh [runs] [seconds] [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-500}
seconds=${2:-5}
build=${3:-$root/build-release}
# A build directory of one's own is used as it is configured.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVORA_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target kvrcgi >/dev/null

work=$(mktemp -d /tmp/kivora-template-bench-XXXXXX)
cleanup() {
  kill "$(cat "$work/lighttpd.pid" 2>/dev/null)" 2>/dev/null || true
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work"/{bin,site,home}
cp "$build/bin/kvrcgi" "$work/bin/kvrcgi"
# Plain files are served only from a template directory: site/ is one.
printf '[Template]\nTmpLogicalPath1=\\site\nTmpPhysicalPath1=%s/site\n[Log]\nLogLevel=0\nLogFilePath=%s\n' "$work" "$work" \
  > "$work/home/kvrsvr.ini"
: > "$work/home/kvr_msg.ini"

# The plain-file request of the foundation benchmark.
printf 'Content-type: text/html\n\n<html><body><p>Plain page served for the benchmark.</p></body></html>\n' \
  > "$work/site/page.html"

# 1. The loop prints with kivPrint; a build without it sets a variable from the
#    counter instead, which reads the same variable as often.
printf '<kivFor i = 1 to 1000><kivPrint>[#i#]</kivPrint></kivFor>\n' > "$work/site/loop.kvt"
printf '<kivFor i = 1 to 1000><kivSet last = "#i#"> x</kivFor>\n' > "$work/site/loop-set.kvt"

# 2. One hundred lines: eighty of page text, twenty tags.
. "$root/bench/lib/pages.sh"
write_twenty_tag_page "$work/site/tags.kvt"

# Starts a program many times with the CGI environment of one request and
# prints two medians of a whole process in microseconds: wall time, and CPU
# time (user + system), which other load on the machine disturbs far less.
cat > "$work/spawn.c" <<'C'
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
extern char** environ;
static int by_value(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}
static double median(double* values, int count) {
    qsort(values, (size_t)count, sizeof *values, by_value);
    return values[count / 2];
}
int main(int argc, char** argv) {
    if (argc < 3) return 2;
    int runs = atoi(argv[1]);
    double* wall = calloc((size_t)runs, sizeof *wall);
    double* cpu = calloc((size_t)runs, sizeof *cpu);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (int i = 0; i < runs; ++i) {
        struct timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        pid_t child;
        if (posix_spawn(&child, argv[2], &actions, NULL, argv + 2, environ) != 0) return 1;
        int status;
        struct rusage usage;
        wait4(child, &status, 0, &usage);
        clock_gettime(CLOCK_MONOTONIC, &end);
        wall[i] = (end.tv_sec - start.tv_sec) * 1e6 + (end.tv_nsec - start.tv_nsec) / 1e3;
        cpu[i] = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec +
                 usage.ru_stime.tv_usec;
    }
    printf("%.0f %.0f\n", median(wall, runs), median(cpu, runs));
    return 0;
}
C
cc -O2 -o "$work/spawn" "$work/spawn.c"

request() {  # the response of kvrcgi for a template, as a web server would get it
  env -i KIVORA_HOME="$work/home" REQUEST_METHOD=GET QUERY_STRING="template=$1" "$work/bin/kvrcgi"
}

loop_page=$work/site/loop.kvt
loop_label="kivFor 1,000 x kivPrint"
if ! request "$loop_page" | grep -q '^\[1\]\[2\]\[3\]'; then
  loop_page=$work/site/loop-set.kvt
  loop_label="kivFor 1,000 x kivSet (no kivPrint in this build)"
fi
# The page must run to its end before it is measured.
request "$work/site/tags.kvt" | grep -q '^</html>' || { echo "tags.kvt did not run to its end" >&2; exit 1; }

# Rounds of the three pages in turn, so that a change in the machine's other
# load falls on all three alike; each figure is the median of the rounds.
rounds=5
per_round=$(( (runs + rounds - 1) / rounds ))
: > "$work/rounds"
for _ in $(seq "$rounds"); do
  for page in "$work/site/page.html" "$loop_page" "$work/site/tags.kvt"; do
    echo "$page $(env -i KIVORA_HOME="$work/home" REQUEST_METHOD=GET QUERY_STRING="template=$page" \
      "$work/spawn" "$per_round" "$work/bin/kvrcgi")" >> "$work/rounds"
  done
done
median_of() {  # median wall and CPU time of a page over the rounds
  local wall cpu
  wall=$(awk -v page="$1" '$1 == page {print $2}' "$work/rounds" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
  cpu=$(awk -v page="$1" '$1 == page {print $3}' "$work/rounds" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
  echo "$wall $cpu"
}
read -r plain plain_cpu <<< "$(median_of "$work/site/page.html")"
read -r loop loop_cpu <<< "$(median_of "$loop_page")"
read -r tags tags_cpu <<< "$(median_of "$work/site/tags.kvt")"
echo "Whole kvrcgi processes, $rounds rounds of $per_round runs each (median wall time, CPU time):"
printf '  %-52s %7s us %7s us\n' "plain file (foundation bench page)" "$plain" "$plain_cpu" \
  "$loop_label" "$loop" "$loop_cpu" "100 lines, 20 tags" "$tags" "$tags_cpu"
python3 -c "
plain, loop, tags = $plain, $loop, $tags
plain_cpu, loop_cpu, tags_cpu = $plain_cpu, $loop_cpu, $tags_cpu
print(f'  1,000-iteration loop: {loop/1000:.2f} ms wall, {loop_cpu/1000:.2f} ms CPU (target: under 5 ms)')
print(f'  20-tag page against the plain file: {100*(tags-plain)/plain:+.1f} % wall, '
      f'{100*(tags_cpu-plain_cpu)/max(plain_cpu,1):+.1f} % CPU (target: under +10 %)')"

# Instructions per request do not depend on the machine's other load.
if command -v valgrind >/dev/null; then
  instructions() {
    env -i KIVORA_HOME="$work/home" REQUEST_METHOD=GET QUERY_STRING="template=$1" \
      valgrind --tool=callgrind --callgrind-out-file=/dev/null "$work/bin/kvrcgi" 2>&1 >/dev/null |
      awk '/refs:/ {gsub(",", "", $NF); print $NF}'
  }
  plain_ir=$(instructions "$work/site/page.html")
  loop_ir=$(instructions "$loop_page")
  tags_ir=$(instructions "$work/site/tags.kvt")
  echo "User-space instructions per request (callgrind):"
  printf '  %-52s %10s\n' "plain file" "$plain_ir" "$loop_label" "$loop_ir" "100 lines, 20 tags" "$tags_ir"
fi

# Through lighttpd with wrk, as bench/lighttpd_bench.sh measures the plain file.
if command -v lighttpd >/dev/null && command -v wrk >/dev/null; then
  . "$root/bench/lib/lighttpd.sh"
  start_bench_lighttpd "$work" "\"KIVORA_HOME\" => \"$work/home\"" "/cgi-bin/kvrcgi?template=$work/site/page.html"
  rate() { wrk -t2 -c8 -d"${seconds}s" "$1" | awk '/Requests\/sec/ {print $2}'; }
  plain_rate=$(rate "http://127.0.0.1:$port/cgi-bin/kvrcgi?template=$work/site/page.html")
  tags_rate=$(rate "http://127.0.0.1:$port/cgi-bin/kvrcgi?template=$work/site/tags.kvt")
  echo "Through lighttpd + mod_cgi (wrk, ${seconds} s each):"
  printf '  %-52s %10s req/s\n' "plain file" "$plain_rate" "100 lines, 20 tags" "$tags_rate"
  python3 -c "print(f'  20-tag page costs {100*($plain_rate/$tags_rate-1):+.1f} % per request against the plain file')"
fi
