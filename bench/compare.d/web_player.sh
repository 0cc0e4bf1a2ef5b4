#!/usr/bin/env bash
# Frame time of a drawing-heavy cart in the exported web players (headless Chromium) and in
# the desktop player (Xvfb). Needs chromium and tests/web's driver (scripts/install-deps test).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -x /usr/bin/chromium ] || [ ! -d "$here/../../tests/web/node_modules/puppeteer-core" ]; then
  echo "skipped: needs chromium and the browser tests' driver"
  exit 0
fi
node "$here/../web/player_fps.mjs" "$BIN/zandev" 8
