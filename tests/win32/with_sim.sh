#!/bin/sh
# Runs a Windows test program under wine beside a virtual simulator. The
# simulator is a Linux program: it runs on a pseudo-terminal whose link is a
# free COM port of the wine prefix (dosdevices/com10 to com99), so that
# CreateFileA("\\.\COM<n>") in the program opens it; the program finds the
# port's name in PULX_TEST_COM and the simulator's process id in
# PULX_TEST_SIM_PID (SIGUSR1 unplugs it, SIGUSR2 plugs it in again). Listing
# the tests needs no simulator.
# usage: with_sim.sh PREFIX SIMULATOR WINE_SH PROGRAM [ARGUMENTS...]
set -u
prefix=$1
sim=$2
wine=$3
shift 3
case " $* " in
*" --gtest_list_tests "*) exec "$wine" "$prefix" "$@" ;;
esac

claims="$prefix.com-claims"
mkdir -p "$prefix/dosdevices" "$claims"
# A claim is a directory holding its owner's process id; a claim whose owner
# has gone (a run that was killed) is taken over.
n=10
while :; do
  if mkdir "$claims/$n" 2>/dev/null; then
    break
  fi
  owner=$(cat "$claims/$n/pid" 2>/dev/null || echo "")
  if [ -n "$owner" ] && ! kill -0 "$owner" 2>/dev/null; then
    rm -rf "$claims/$n"
    continue
  fi
  n=$((n + 1))
  if [ "$n" -gt 99 ]; then
    echo "with_sim.sh: no free COM port in $prefix" >&2
    exit 1
  fi
done
echo $$ > "$claims/$n/pid"
link="$prefix/dosdevices/com$n"
out="$claims/$n/sim.out"
rm -f "$link"

"$sim" --link "$link" >"$out" 2>&1 </dev/null &
simpid=$!
cleanup() {
  kill -INT "$simpid" 2>/dev/null
  wait "$simpid" 2>/dev/null
  rm -f "$link"
  rm -rf "$claims/$n"
}
trap cleanup EXIT
trap 'exit 129' HUP INT TERM

# The simulator prints its port's path once the port is there (within a
# minute also on a busy machine).
tries=0
while [ ! -s "$out" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 1200 ] || ! kill -0 "$simpid" 2>/dev/null; then
    echo "with_sim.sh: the simulator did not start:" >&2
    cat "$out" >&2
    exit 1
  fi
  sleep 0.05
done

PULX_TEST_COM="COM$n" PULX_TEST_SIM_PID=$simpid "$wine" "$prefix" "$@"
