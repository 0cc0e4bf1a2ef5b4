#!/usr/bin/env bash
# Release tvlua's array operators (add, mul, matrix product) against the same work written
# as table loops in Debian's lua5.4.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
compare="$here/../compare"
lua54=${LUA54:-/usr/bin/lua5.4}
"$compare" -- "$BIN/tvlua" "$here/tv_userdata/ops.lua" -- "$lua54" "$here/tv_userdata/loops.lua"
