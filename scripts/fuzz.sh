#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer)
# in build-fuzz/ and runs each for a bounded time. Exits non-zero when any target
# found a crash, a leak, a timeout or an out-of-memory input, and names the input.
#
#   scripts/fuzz.sh [seconds] [target...]
#     seconds  per target (default: $KIVORA_FUZZ_SECONDS, else 60)
#     target   expression, template, checker, url_decode, multipart, profile (default: all)
#
# Each target starts from a work copy of its seed corpus in build-fuzz/corpus/, so
# the corpus kept in tests/fuzz/ is never changed. Findings land in
# build-fuzz/findings/<target>/; keep one as tests/fuzz/regressions/<target>/<name>
# once it is fixed, and the ordinary test run replays it from then on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${KIVORA_FUZZ_SECONDS:-60}}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(expression template checker url_decode multipart profile)
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz.sh: seconds must be a positive whole number, not '$seconds'" >&2
  exit 2
fi

"$root/scripts/install-deps.sh"

build=$root/build-fuzz
fuzz_dir=$root/tests/fuzz
# -O1 keeps the sanitizers' reports readable while running several times faster than -O0.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DKIVORA_FUZZ=ON -DKIVORA_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/%/_fuzz}"

# Options of single targets. A template is bounded to 4 KB so that one input's
# work stays small (its loops have a budget as well, see template_fuzz.cpp).
declare -A extra=(
  [expression]="-dict=$fuzz_dir/kivora.dict"
  [template]="-dict=$fuzz_dir/kivora.dict -max_len=4096"
  [checker]="-dict=$fuzz_dir/kivora.dict -max_len=8192"
)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=()
for target in "${targets[@]}"; do
  work=$build/corpus/$target
  findings=$build/findings/$target
  log=$build/findings/$target.log
  rm -rf "$findings"  # what an earlier run found is not this run's finding
  mkdir -p "$work" "$findings"
  cp -n "$fuzz_dir/corpus/$target/"* "$work/" 2>/dev/null || true
  inputs=("$work")
  [[ -d "$fuzz_dir/regressions/$target" ]] && inputs+=("$fuzz_dir/regressions/$target")

  echo "== fuzzing $target for ${seconds}s"
  # shellcheck disable=SC2086  # the extra options are words
  if "$build/fuzz/${target}_fuzz" "${inputs[@]}" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
       -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$findings/" ${extra[$target]:-} >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$log" | sed "s/^/   /" || true
  else
    echo "!! $target failed; log: $log"
    grep -E 'ERROR: |SUMMARY: |runtime error' "$log" | head -5 | sed "s/^/   /" || true
    grep -E 'Test unit written to' "$log" | sed 's/.*Test unit written to /   input: /' || true
    failed+=("$target")
  fi
done

if ((${#failed[@]})); then
  echo "Fuzzing found faults in: ${failed[*]}"
  exit 1
fi
echo "Fuzzing found nothing in: ${targets[*]}"
