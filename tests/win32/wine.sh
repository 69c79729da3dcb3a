#!/bin/sh
# Runs a Windows program under wine, in a wine prefix of the build tree's own
# that is made on first use (about 10 s). A persistent wine server is started
# with its output sent to /dev/null: a server that wine starts by itself
# inherits the caller's output pipe and keeps CTest waiting on it. The
# program's output is passed on once it has ended.
# usage: wine.sh PREFIX PROGRAM [ARGUMENTS...]
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
if [ ! -f "$prefix/.pulx-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  # One initialisation, also when several tests start at once. There is no
  # display: windows (the library's hidden one) use wine's null driver, which
  # the desktop takes up when the server starts again.
  flock "$prefix.lock" sh -c '[ -f "$WINEPREFIX/.pulx-ready" ] && exit 0
    "$1" wineboot --init &&
    "$1" reg add "HKCU\Software\Wine\Drivers" /v Graphics /d null /f &&
    "$2" -k && "$2" -w
    touch "$WINEPREFIX/.pulx-ready"' sh "$wine" "$server" \
    >/dev/null 2>&1 </dev/null
fi
"$server" -p >/dev/null 2>&1 </dev/null || true
# With many programs starting at once on a loaded machine, wine now and then
# exits with status 1 within a few milliseconds, before the program runs and
# without a word; and now and then, under the same load, a program that has
# passed its tests is killed (SIGKILL) as it ends. A test program
# always prints something, so a failure with no output at all is wine's;
# both are started again (three tries). A program that really hangs at exit
# is killed on every try and still fails.
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
tries=0
while :; do
  tries=$((tries + 1))
  rc=0
  "$wine" "$@" >"$out" 2>"$err" || rc=$?
  if [ "$tries" -ge 3 ] || [ "$rc" -eq 0 ] ||
     { [ "$rc" -ne 137 ] && { [ -s "$out" ] || [ -s "$err" ]; }; }; then
    break
  fi
  sleep 1
done
cat "$out"
cat "$err" >&2
exit "$rc"
