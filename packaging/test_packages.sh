#!/bin/sh
# Builds the Debian packages of a build with cpack and unpacks them into a
# scratch root (dpkg -x: the real system is not touched). Checks what each
# package holds and declares, and that the unpacked files work: the tool
# runs, a C program builds against the development files through
# pkg-config, and the Python binding loads the unpacked library.
# usage: test_packages.sh BUILD_DIR VERSION
set -eu
build=$1
version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cd "$tmp"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >cpack.log 2>&1 || { cat cpack.log; fail "cpack"; }
root=$tmp/root
mkdir -p "$root"
for name in libpulx1 libpulx-dev pulx-tools; do
    deb=$(ls out/${name}_${version}_*.deb 2>/dev/null | head -n1)
    [ -n "$deb" ] || fail "no package $name (made: $(ls out))"
    [ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || fail "$deb: wrong Package field"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: wrong Version field"
    dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sed "s|^|$name |" >>contents.txt
    if dpkg-deb -c "$deb" | grep -q '\./usr/local'; then fail "$name ships files under /usr/local"; fi
    dpkg -x "$deb" "$root"
    echo "$name: $(dpkg-deb -f "$deb" Depends)"
done

# No file in two packages.
dups=$(awk '{print $2}' contents.txt | sort | uniq -d)
[ -z "$dups" ] || fail "files in more than one package: $dups"

owns() { grep -q "^$1 .*$2\$" contents.txt || fail "$1 lacks $2"; }
owns libpulx1 "/libpulx.so.1"
owns libpulx1 "/libpulx.so.$version"
owns libpulx1 "/lib/udev/rules.d/60-pulx.rules"
owns libpulx-dev "/include/pulx/pulx.h"
owns libpulx-dev "/libpulx.so"
owns libpulx-dev "/pkgconfig/pulx.pc"
owns libpulx-dev "/cmake/pulx/pulxConfig.cmake"
owns pulx-tools "/usr/bin/pulx"
owns pulx-tools "/dist-packages/pulx/__init__.py"

runtime=$(ls out/libpulx1_${version}_*.deb)
tools=$(ls out/pulx-tools_${version}_*.deb)
dpkg-deb -f "$tools" Depends | grep -q "libpulx1 (= $version)" || fail "pulx-tools does not depend on libpulx1"
if command -v dpkg-shlibdeps >/dev/null 2>&1; then
    dpkg-deb -f "$tools" Depends | grep -q "libcairo2" || fail "pulx-tools does not depend on libcairo2"
fi
dpkg-deb -f "$(ls out/libpulx-dev_${version}_*.deb)" Depends | grep -q "libpulx1 (= $version)" ||
    fail "libpulx-dev does not depend on libpulx1"
mkdir control
dpkg-deb -e "$runtime" control
sh -n control/postinst || fail "postinst does not parse"
grep -q '/usr/local/nordavik/pulx' control/postinst || fail "postinst does not make the DAC folder"
grep -q 'GROUP="dialout"' "$root/usr/lib/udev/rules.d/60-pulx.rules" || fail "udev rule without dialout"
grep -q 'ID_MM_DEVICE_IGNORE' "$root/usr/lib/udev/rules.d/60-pulx.rules" || fail "udev rule without ModemManager"

libdir=$(dirname "$(find "$root/usr" -name 'libpulx.so.1' | head -n1)")
"$root/usr/bin/pulx" --version | grep -q "libpulx $version" || fail "unpacked pulx does not run"
"$root/usr/bin/pulx" list | grep -q 'ANE20000' || fail "unpacked pulx list"

cat > host.c <<'C'
#include <pulx/pulx.h>
#include <stdio.h>
int main(void)
{
    ECG_HEADER *header = PULXLoadDatabaseCTS_CSE(CTSCSE_DB_ANE20000, CTSCSE_NOISE_NONE);
    int ok = header != NULL && header->NumberOfSamples == 10000 && PULXGetVersion() == 0x01000702;
    PULXFreeECGHeader(header);
    printf("%s\n", ok ? "ok" : "wrong");
    return ok ? 0 : 1;
}
C
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -std=c99 -Wall -Werror $(pkg-config --cflags pulx) host.c -o host $(pkg-config --libs pulx) || fail "host build"
LD_LIBRARY_PATH="$libdir" ./host || fail "host program"

python=$(command -v python3 || true)
if [ -n "$python" ]; then
    site=$(dirname "$(find "$root/usr" -path '*dist-packages/pulx' -type d | head -n1)")
    PYTHONPATH="$site" PULX_LIBRARY="$libdir/libpulx.so.1" PYTHONDONTWRITEBYTECODE=1 "$python" -c \
        "import pulx, sys; r = pulx.load_atlas('CAL20000'); sys.exit(0 if pulx.version() == '$version' and r.number_of_samples == 10000 else 1)" ||
        fail "Python binding from the package"
fi
echo "packages build, unpack and work: $(ls out/*.deb | xargs -n1 basename | tr '\n' ' ')"
