#!/usr/bin/env bash
# Mail spool figures from an optimised build: spooling 100 messages (target
# under 100 ms) and flushing them to a local aiosmtpd server (target under 2 s).
#   bench/mail_bench.sh [runs]     (default 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
build=$root/build-mail-bench
"$root/scripts/install-deps.sh" >/dev/null
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target kivora_mail_tests >/dev/null
for _ in $(seq "$runs"); do
  "$build/tests/kivora_mail_tests" --gtest_filter='MailPerformance.*' | grep -E '^\[ figures' |
    awk '{ spool = $7; flush = $13;
           printf "%s  -> spool %s, flush %s\n", $0,
                  (spool + 0 < 100 ? "within 100 ms" : "OVER 100 ms"),
                  (flush + 0 < 2000 ? "within 2 s" : "OVER 2 s") }'
done
