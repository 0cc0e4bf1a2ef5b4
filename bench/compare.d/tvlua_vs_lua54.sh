#!/usr/bin/env bash
# Release tvlua (no budget) against Debian's lua5.4 on stock-syntax call-, loop-, table-
# and string-heavy scripts and coroutine round trips; then the cost of the cycle budget:
# each script with a huge budget (no --budget: INT32_MAX) against the same driver built
# with the per-instruction budget test compiled out (tvlua_nobudgettest, VT_BENCH builds).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
compare="$here/../compare"
lua54=${LUA54:-/usr/bin/lua5.4}
for s in calls loops tables strings coroutines; do
  echo "-- $s"
  "$compare" -- "$BIN/tvlua" "$here/tvlua/$s.lua" -- "$lua54" "$here/tvlua/$s.lua"
done
echo "-- loops with a budget (slices of 279620 cycles)"
"$compare" -- "$BIN/tvlua" --budget 279620 "$here/tvlua/loops.lua" -- "$BIN/tvlua" "$here/tvlua/loops.lua"
for s in calls loops tables; do
  echo "-- $s: budget test against the test compiled out"
  "$compare" -- "$BIN/tvlua" "$here/tvlua/$s.lua" -- "$BIN/tvlua_nobudgettest" "$here/tvlua/$s.lua"
done
