#!/bin/sh
# Installs the build into a scratch prefix and builds host programs against
# it: a C program through pkg-config and a CMake project through
# find_package(pulx). Both run and check the version.
# usage: install_test.sh BUILD_DIR SOURCE_DIR [CFLAGS [TOOLCHAIN_FILE]]
# The host programs run through PULX_TEST_EMULATOR when CTest names one.
set -eu
build=$1
src=$2
cflags=${3:-}
toolchain=${4:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name libpulx.so.1 | head -n1)") # lib, lib64 or lib/<multiarch>
test -L "$libdir/libpulx.so" || { echo "libpulx.so link missing"; exit 1; }
test -L "$libdir/libpulx.so.1" || { echo "libpulx.so.1 link missing"; exit 1; }
readelf -d "$libdir/libpulx.so.1" | grep -q 'SONAME.*libpulx.so.1' || { echo "SONAME is not libpulx.so.1"; exit 1; }

cat > "$tmp/host.c" <<'C'
#include <pulx/pulx.h>
#include <stdio.h>
int main(void)
{
    printf("0x%08X\n", (unsigned)PULXGetVersion());
    return PULXGetVersion() == 0x01000702 ? 0 : 1;
}
C
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc $cflags -std=c99 -Wall -Wextra -pedantic -Werror $(pkg-config --cflags pulx) "$tmp/host.c" -o "$tmp/host" $(pkg-config --libs pulx)
emulator=${PULX_TEST_EMULATOR:-}
LD_LIBRARY_PATH="$libdir" $emulator "$tmp/host"

mkdir -p "$tmp/cmakehost"
cp "$tmp/host.c" "$tmp/cmakehost/host.c"
cat > "$tmp/cmakehost/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.20)
project(host C)
find_package(pulx 1.0 REQUIRED)
add_executable(host host.c)
target_link_libraries(host PRIVATE pulx::pulx)
CM
cmake -S "$tmp/cmakehost" -B "$tmp/cmakehost/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} >/dev/null
cmake --build "$tmp/cmakehost/build" >/dev/null
LD_LIBRARY_PATH="$libdir" $emulator "$tmp/cmakehost/build/host"
echo "installed tree works with pkg-config and find_package"
