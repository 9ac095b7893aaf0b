#!/usr/bin/env bash
# The demo's message catalogue must explain every error the engine reports:
# each code of engine/core/error_codes.h needs its message (c), explanation
# (e) and troubleshooting text (t) in examples/config/kvr_msg.ini, and the
# catalogue names no code the engine does not have.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
codes=$(grep -o '"[0-9]\{5\}"' "$root/engine/core/error_codes.h" | tr -d '"' | sort -u)
catalogue=$root/examples/config/kvr_msg.ini
status=0
for code in $codes; do
  for part in c e t; do
    if ! grep -q "^$code$part=." "$catalogue"; then
      echo "kvr_msg.ini lacks $code$part"
      status=1
    fi
  done
done
for code in $(sed -n 's/^\([0-9]\{5\}\)[cet]=.*/\1/p' "$catalogue" | sort -u); do
  if [[ "$code" != 00000 ]] && ! grep -qx "$code" <<<"$codes"; then
    echo "kvr_msg.ini names $code, which the engine does not report"
    status=1
  fi
done
(($(wc -w <<<"$codes") > 30)) || { echo "found only $(wc -w <<<"$codes") codes in error_codes.h"; status=1; }
exit "$status"
