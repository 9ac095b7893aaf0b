#!/usr/bin/env bash
# Installs the browser tests' one npm package, playwright-core, at the exact
# version of package-lock.json into tests/browser/node_modules, when it is not
# there yet. No browser is downloaded: the tests drive the system's Chromium
# (Debian's package chromium, installed by scripts/install-deps.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wanted=$(sed -n 's/.*"playwright-core": "\([0-9.]*\)".*/\1/p' "$here/package.json")
installed=$(sed -n 's/^  "version": "\([0-9.]*\)".*/\1/p' "$here/node_modules/playwright-core/package.json" 2>/dev/null || true)
if [[ -n "$wanted" && "$installed" == "$wanted" ]]; then
  exit 0
fi
echo "Installing playwright-core $wanted into $here/node_modules"
cd "$here"
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 timeout 300 npm ci --no-audit --no-fund --loglevel=error
