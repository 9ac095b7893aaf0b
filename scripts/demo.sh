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
"$root/scripts/demo-prepare.sh" "$run" "$port" "$root/build/bin"

echo "Kivora demo: http://127.0.0.1:$port/   (Ctrl-C stops it; log in $run/log/kivora.log)"
exec lighttpd -D -f "$run/lighttpd.conf"
