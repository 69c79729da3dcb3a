#!/bin/sh
# Unpacks the Debian packages that build_debian.sh made into a scratch root
# (dpkg -x: the real system is not touched). Checks what each package holds
# and declares (the symbols file, Multi-Arch, the debug symbols, the
# hardened programs, Installed-Size), that the maintainer scripts make and
# purge the DAC folder as they should (run against the scratch root through
# DPKG_ROOT), and that the unpacked files work: the tool runs and its demo
# plays the record it ships, a C program builds against the development files
# through pkg-config, and the Python binding loads the unpacked library.
# usage: test_packages.sh DEB_DIR VERSION DEB_VERSION
#        (VERSION the library's, 1.0.7.2; DEB_VERSION the packages', 1.0.7.2-1)
set -eu
debs=$(cd "$1" && pwd)
version=$2
debversion=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cd "$tmp"
root=$tmp/root
mkdir -p "$root"
for name in libpulx1 libpulx-dev pulx-tools pulx-panel python3-pulx; do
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
owns libpulx1 "/lib/udev/rules.d/60-pulx.rules"
owns libpulx-dev "/usr/include/pulx/pulx.h"
owns libpulx-dev "/usr/lib/$multiarch/libpulx.so"
owns libpulx-dev "/usr/lib/$multiarch/pkgconfig/pulx.pc"
owns libpulx-dev "/usr/lib/$multiarch/cmake/pulx/pulxConfig.cmake"
owns pulx-tools "/usr/bin/pulx"
owns pulx-tools "/usr/bin/pulx-sim"
owns pulx-panel "/usr/libexec/pulx/pulx-serve"
owns pulx-tools "/usr/libexec/pulx/pulx-plot.so"
owns pulx-tools "/usr/share/man/man1/pulx.1.gz"
owns pulx-tools "/usr/share/man/man1/pulx-sim.1.gz"
owns python3-pulx "/usr/lib/python3/dist-packages/pulx/__init__.py"
for file in 100.hea 100.dat 100.atr README; do owns pulx-tools "/usr/share/pulx/$file"; done
for name in libpulx1 libpulx-dev pulx-tools pulx-panel python3-pulx; do
    owns $name "/usr/share/doc/$name/copyright"
    owns $name "/usr/share/doc/$name/changelog.Debian.gz"
done
zcat "$root/usr/share/doc/libpulx1/changelog.Debian.gz" | head -n1 | grep -q "^pulx ($debversion) " ||
    fail "the changelog does not begin with $debversion"
# The whole reference: every subcommand's options are on the manual page,
# whose examples name the installed record, not the build tree's.
zcat "$root/usr/share/man/man1/pulx.1.gz" | grep -q '^\.SS "pulx demo"' || fail "pulx.1 lacks the demo command"
zcat "$root/usr/share/man/man1/pulx.1.gz" | grep -q '/usr/share/pulx/100\.hea' || fail "pulx.1 does not name /usr/share/pulx/100.hea"
if zcat "$root/usr/share/man/man1/pulx.1.gz" | grep 'tests/data'; then fail "pulx.1 names the build tree's records"; fi

runtime=$(ls "$debs"/libpulx1_${debversion}_*.deb)
tools=$(ls "$debs"/pulx-tools_${debversion}_*.deb)
field() { dpkg-deb -f "$(ls "$debs"/$1_${debversion}_*.deb)" "$2"; }
field pulx-tools Depends | grep -q "libcairo2" || fail "pulx-tools does not depend on libcairo2"
# cpp-httplib, built by Debian with OpenSSL, reaches only the panel's package.
if field pulx-tools Depends | grep -Eq "httplib|libssl"; then fail "pulx-tools depends on $(field pulx-tools Depends)"; fi
field pulx-panel Depends | grep -q "pulx-tools (= $debversion)" || fail "pulx-panel does not depend on pulx-tools"
field libpulx-dev Depends | grep -q "libpulx1 (= $debversion)" || fail "libpulx-dev does not depend on libpulx1"
field python3-pulx Depends | grep -q "libpulx1 (= $debversion)" || fail "python3-pulx does not depend on libpulx1"
field python3-pulx Depends | grep -q "python3:any" || fail "python3-pulx does not depend on python3"
for name in libpulx1 libpulx-dev; do
    [ "$(field $name Multi-Arch)" = same ] || fail "$name is not Multi-Arch: same"
done
# Installed-Size in KiB, as dpkg counts it: each file rounded up to a whole
# KiB and each other entry (folder, symbolic link) one, of the package's
# files and of its control files, their top folders left out. A link counted
# as its target's size would not match.
kib() { tar -tvf - | awk '/^-/ { n += int(($3 + 1023) / 1024) } !/^-/ && $6 != "./" { n++ } END { print n + 0 }'; }
for name in libpulx1 libpulx-dev pulx-tools pulx-panel python3-pulx; do
    deb=$(ls "$debs"/${name}_${debversion}_*.deb)
    counted=$(($(dpkg-deb --fsys-tarfile "$deb" | kib) + $(dpkg-deb --ctrl-tarfile "$deb" | kib)))
    [ "$(field $name Installed-Size)" -eq "$counted" ] ||
        fail "$name: Installed-Size $(field $name Installed-Size), its files take $counted KiB"
done
mkdir control
dpkg-deb -e "$runtime" control
# The symbols file: the 30 exported functions, each since this version.
[ "$(grep -c '^ PULX[A-Za-z_]*@Base ' control/symbols)" -eq 30 ] || fail "symbols: $(cat control/symbols)"
grep -q "^libpulx.so.1 libpulx1 " control/symbols || fail "symbols: no libpulx.so.1 line"
grep -qx 'libpulx 1 libpulx1 (>= 1.0.7.2)' control/shlibs || fail "shlibs: $(cat control/shlibs)"
grep -qx 'activate-noawait ldconfig' control/triggers || fail "no ldconfig trigger"
for script in postinst postrm; do
    sh -n control/$script || fail "$script does not parse"
    grep -q '^set -e$' control/$script || fail "$script without set -e"
done
grep -q 'GROUP="dialout"' "$root/lib/udev/rules.d/60-pulx.rules" || fail "udev rule without dialout"
grep -q 'ID_MM_DEVICE_IGNORE' "$root/lib/udev/rules.d/60-pulx.rules" || fail "udev rule without ModemManager"

# Every program and library hardened (stack protector, FORTIFY, full RELRO
# with BIND_NOW, PIE), and its debug symbols in the -dbgsym package under its
# build id. Control-flow protection (-fcf-protection) is not among Debian 12's
# hardening flags: hardening-check does not ask for it.
for file in usr/bin/pulx usr/bin/pulx-sim usr/libexec/pulx/pulx-serve usr/libexec/pulx/pulx-plot.so \
            "${libdir_rel:=usr/lib/$multiarch}/libpulx.so.$version"; do
    out=$(hardening-check --nocfprotection "$root/$file" 2>&1) || { echo "$out"; fail "$file is not hardened"; }
    id=$(readelf -n "$root/$file" | sed -n 's/.*Build ID: //p')
    [ -n "$id" ] || fail "$file has no build id"
    dbg=$(for d in "$debs"/*-dbgsym_${debversion}_*.deb; do dpkg-deb -c "$d"; done |
        grep -c "/usr/lib/debug/.build-id/$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-).debug" || true)
    [ "$dbg" -eq 1 ] || fail "no debug symbols of $file (build id $id) in a -dbgsym package"
    if readelf -S "$root/$file" | grep -q '\.debug_info'; then fail "$file was not stripped"; fi
done
# pulx-sim tells its version like the other programs.
"$root/usr/bin/pulx-sim" --version | grep -qx "pulx-sim $version" || fail "pulx-sim --version"
# An installed tool's examples name the installed record.
"$root/usr/bin/pulx" info --help | grep -q "$root/usr/share/pulx/100" || fail "pulx info --help does not name its installed record"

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
    # The binding as python3-pulx installs it.
    site=$(dirname "$(find "$root/usr" -path '*dist-packages/pulx' -type d | head -n1)")
    PYTHONPATH="$site" PULX_LIBRARY="$libdir/libpulx.so.1" PYTHONDONTWRITEBYTECODE=1 "$python" -c \
        "import pulx, sys; r = pulx.load_atlas('CAL20000'); sys.exit(0 if pulx.version() == '$version' and r.number_of_samples == 10000 else 1)" ||
        fail "Python binding from the package"
fi
echo "packages unpack and work: $(ls "$debs"/*.deb | xargs -n1 basename | tr '\n' ' ')"
