#!/bin/sh
# Builds the Debian packages of a build with cpack into OUT_DIR (emptied
# first, so that only this build's packages are there), for the tests that
# unpack and check them.
# usage: build_packages.sh BUILD_DIR OUT_DIR
set -eu
build=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
log=$out/cpack.log
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$log" 2>&1 || { cat "$log"; echo "FAIL: cpack"; exit 1; }
rm -rf "$out/_CPack_Packages"
echo "built: $(cd "$out" && ls ./*.deb | sed 's|^\./||' | tr '\n' ' ')"
