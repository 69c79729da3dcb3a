#!/bin/sh
# Runs an example against a virtual simulator on a free /dev/ttyACM<N>, the
# place the library looks for devices. @PORT@ in the arguments becomes N.
# Checks the example's exit status and that its output holds each EXPECT
# text. Exits 77 (skipped) without write access to /dev.
# usage: run_with_simulator.sh PULX_SIM "EXPECT1|EXPECT2..." PROGRAM [ARGS...]
set -u
sim=$1
expect=$2
shift 2
[ -w /dev ] || { echo "skipped: the simulator's port needs write access to /dev"; exit 77; }
port=""
for n in $(seq 40 59); do
    if [ ! -e "/dev/ttyACM$n" ] && [ ! -L "/dev/ttyACM$n" ]; then port=$n; break; fi
done
[ -n "$port" ] || { echo "no free /dev/ttyACM<N>"; exit 1; }
tmp=$(mktemp -d)
"$sim" --link "/dev/ttyACM$port" >"$tmp/sim.out" 2>"$tmp/sim.err" &
simpid=$!
trap 'kill -TERM $simpid 2>/dev/null; wait $simpid 2>/dev/null; rm -rf "$tmp"' EXIT
i=0
while [ ! -L "/dev/ttyACM$port" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
args=""
for a in "$@"; do
    [ "$a" = "@PORT@" ] && a=$port
    args="$args '$a'"
done
eval "$args" >"$tmp/out" 2>&1
status=$?
cat "$tmp/out"
[ $status -eq 0 ] || { echo "FAIL: exit status $status"; exit 1; }
old_ifs=$IFS
IFS='|'
for text in $expect; do
    grep -qF -- "$text" "$tmp/out" || { echo "FAIL: output lacks '$text'"; exit 1; }
done
IFS=$old_ifs
echo "example ran against the virtual simulator on /dev/ttyACM$port"
