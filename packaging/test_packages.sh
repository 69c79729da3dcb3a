#!/bin/sh
# Unpacks the Debian packages of a build (made by build_packages.sh) into a
# scratch root (dpkg -x: the real system is not touched). Checks what each
# package holds and declares, that the maintainer scripts make and purge the
# DAC folder as they should (run against the scratch root through DPKG_ROOT),
# and that the unpacked files work: the tool runs and its demo plays the
# record it ships, a C program builds against the development files through
# pkg-config, and the Python binding loads the unpacked library.
# usage: test_packages.sh DEB_DIR VERSION DEB_VERSION
#        (VERSION the library's, 1.0.7.2; DEB_VERSION the packages', 1.0.7.2-1)
set -eu
debs=$1
version=$2
debversion=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cd "$tmp"
root=$tmp/root
mkdir -p "$root"
for name in libpulx1 libpulx-dev pulx-tools; do
    deb=$(ls "$debs"/${name}_${debversion}_*.deb 2>/dev/null | head -n1)
    [ -n "$deb" ] || fail "no package $name $debversion (made: $(ls "$debs"))"
    [ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || fail "$deb: wrong Package field"
    [ "$(dpkg-deb -f "$deb" Version)" = "$debversion" ] || fail "$deb: wrong Version field"
    dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sed "s|^|$name |" >>contents.txt
    if dpkg-deb -c "$deb" | grep -q '\./usr/local'; then fail "$name ships files under /usr/local"; fi
    dpkg -x "$deb" "$root"
    echo "$name: $(dpkg-deb -f "$deb" Depends)"
done

# No file in two packages.
dups=$(awk '{print $2}' contents.txt | sort | uniq -d)
[ -z "$dups" ] || fail "files in more than one package: $dups"

owns() { grep -q "^$1 .*$2\$" contents.txt || fail "$1 lacks $2"; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
owns libpulx1 "/usr/lib/$multiarch/libpulx.so.1"
owns libpulx1 "/usr/lib/$multiarch/libpulx.so.$version"
owns libpulx1 "/usr/lib/udev/rules.d/60-pulx.rules"
owns libpulx-dev "/usr/include/pulx/pulx.h"
owns libpulx-dev "/usr/lib/$multiarch/libpulx.so"
owns libpulx-dev "/usr/lib/$multiarch/pkgconfig/pulx.pc"
owns libpulx-dev "/usr/lib/$multiarch/cmake/pulx/pulxConfig.cmake"
owns pulx-tools "/usr/bin/pulx"
owns pulx-tools "/usr/bin/pulx-sim"
owns pulx-tools "/usr/libexec/pulx/pulx-serve"
owns pulx-tools "/usr/libexec/pulx/pulx-plot.so"
owns pulx-tools "/usr/share/man/man1/pulx.1.gz"
owns pulx-tools "/usr/share/man/man1/pulx-sim.1.gz"
owns pulx-tools "/dist-packages/pulx/__init__.py"
for file in 100.hea 100.dat 100.atr README; do owns pulx-tools "/usr/share/pulx/$file"; done
for name in libpulx1 libpulx-dev pulx-tools; do
    owns $name "/usr/share/doc/$name/copyright"
    owns $name "/usr/share/doc/$name/changelog.Debian.gz"
done
zcat "$root/usr/share/doc/libpulx1/changelog.Debian.gz" | head -n1 | grep -q "^pulx ($debversion) " ||
    fail "the changelog does not begin with $debversion"
# The whole reference: every subcommand's options are on the manual page.
zcat "$root/usr/share/man/man1/pulx.1.gz" | grep -q '^\.SS "pulx demo"' || fail "pulx.1 lacks the demo command"

runtime=$(ls "$debs"/libpulx1_${debversion}_*.deb)
tools=$(ls "$debs"/pulx-tools_${debversion}_*.deb)
dpkg-deb -f "$tools" Depends | grep -q "libpulx1 (= $debversion)" || fail "pulx-tools does not depend on libpulx1"
if command -v dpkg-shlibdeps >/dev/null 2>&1; then
    dpkg-deb -f "$tools" Depends | grep -q "libcairo2" || fail "pulx-tools does not depend on libcairo2"
fi
dpkg-deb -f "$(ls "$debs"/libpulx-dev_${debversion}_*.deb)" Depends | grep -q "libpulx1 (= $debversion)" ||
    fail "libpulx-dev does not depend on libpulx1"
mkdir control
dpkg-deb -e "$runtime" control
grep -qx "libpulx 1 libpulx1 (>= $debversion)" control/shlibs || fail "shlibs: $(cat control/shlibs)"
grep -qx 'activate-noawait ldconfig' control/triggers || fail "no ldconfig trigger"
for script in postinst postrm; do
    sh -n control/$script || fail "$script does not parse"
    grep -q '^set -e$' control/$script || fail "$script without set -e"
done
grep -q 'GROUP="dialout"' "$root/usr/lib/udev/rules.d/60-pulx.rules" || fail "udev rule without dialout"
grep -q 'ID_MM_DEVICE_IGNORE' "$root/usr/lib/udev/rules.d/60-pulx.rules" || fail "udev rule without ModemManager"

# The DAC folder through the maintainer scripts, in a root of its own: made
# on configure, kept on remove, and on purge removed with its parent only
# when empty. Each case: the files put there before the purge, then the
# folders that must exist after it and those that must not.
dac=usr/local/nordavik/pulx
scripts() { DPKG_ROOT=$1 sh control/postinst configure && DPKG_ROOT=$1 sh control/postrm remove; }
purge_case() { # NAME FILES... -- KEPT... -- GONE...
    case_root=$tmp/dac-$1; shift
    mkdir -p "$case_root/usr/local"
    scripts "$case_root" || fail "postinst configure / postrm remove failed"
    [ -d "$case_root/$dac" ] || fail "postinst did not make /$dac"
    DPKG_ROOT=$case_root sh control/postinst configure || fail "postinst configure a second time failed"
    while [ "$1" != -- ]; do echo calibration >"$case_root/$1"; shift; done; shift
    DPKG_ROOT=$case_root sh control/postrm purge 2>/dev/null || fail "postrm purge failed"
    while [ "$1" != -- ]; do [ -e "$case_root/$1" ] || fail "purge removed /$1"; shift; done; shift
    for gone; do [ ! -e "$case_root/$gone" ] || fail "purge left /$gone"; done
    [ -d "$case_root/usr/local" ] || fail "purge removed /usr/local"
}
purge_case empty -- -- $dac usr/local/nordavik
purge_case dacfile $dac/PULX_DAC1605042.txt -- $dac/PULX_DAC1605042.txt --
purge_case sibling usr/local/nordavik/other -- usr/local/nordavik/other -- $dac
# A read-only /usr/local (here: none at all) is no error.
mkdir -p "$tmp/dac-nolocal/usr"
scripts "$tmp/dac-nolocal" || fail "postinst without /usr/local failed"
DPKG_ROOT=$tmp/dac-nolocal sh control/postrm purge || fail "postrm purge without /usr/local failed"

libdir=$(dirname "$(find "$root/usr" -name 'libpulx.so.1' | head -n1)")
"$root/usr/bin/pulx" --version | grep -q "libpulx $version" || fail "unpacked pulx does not run"
"$root/usr/bin/pulx" list | grep -q 'ANE20000' || fail "unpacked pulx list"
# The demo, run outside the source tree, plays the record its package
# installed: the tool names the record file it used.
"$root/usr/bin/pulx" demo --seconds 1 --png "$tmp/demo.png" >demo.txt 2>&1 || { cat demo.txt; fail "unpacked pulx demo"; }
grep -qx "record $root/usr/share/pulx/100.hea" demo.txt || { cat demo.txt; fail "pulx demo did not use the installed record"; }
grep -q '^demo passed' demo.txt || { cat demo.txt; fail "pulx demo did not pass"; }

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
echo "packages unpack and work: $(ls "$debs"/*.deb | xargs -n1 basename | tr '\n' ' ')"
