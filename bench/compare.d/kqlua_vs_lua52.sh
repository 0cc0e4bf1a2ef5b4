#!/usr/bin/env bash
# Release kqlua (no budget) against Debian's lua5.2 on integer-valued call-, loop-, table-
# and string-heavy scripts and coroutine round trips. printh and the console's coroutine
# names are kqlua's; lua5.2 gets them from a prelude.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
compare="$here/../compare"
lua52=${LUA52:-/usr/bin/lua5.2}
prelude="printh = print cocreate = coroutine.create coresume = coroutine.resume yield = coroutine.yield"
for s in calls loops tables strings coroutines; do
  echo "-- $s"
  "$compare" -- "$BIN/kqlua" "$here/kqlua/$s.lua" -- "$lua52" -e "$prelude" "$here/kqlua/$s.lua"
done
echo "-- loops with a budget (slices of 139810 cycles)"
"$compare" -- "$BIN/kqlua" --budget 139810 "$here/kqlua/loops.lua" -- "$BIN/kqlua" "$here/kqlua/loops.lua"
