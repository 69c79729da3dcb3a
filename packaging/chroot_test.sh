#!/bin/sh
# The Debian packages as a user gets them: in a fresh Debian 12 (bookworm,
# minbase) root made by debootstrap, apt installs the packages of DEB_DIR with
# their dependencies from the mirror, `pulx demo` plays the installed record
# on a virtual simulator, the Python binding reads it, and removing and
# purging the packages (and the dependencies they brought) leaves the root's
# files as they were before: the file lists before and after are compared.
# The root runs in a mount namespace of its own, with its own /proc and a
# /dev of its own (its pseudo-terminals apart from the host's, so that the
# virtual simulator's /dev/ttyACM<N> link is made inside it).
# Needs root and the mirror; without either it says so and exits 77 (a
# skip). The bookworm root is made once and kept as a tar file in
# PULX_CHROOT_CACHE (default: XDG_CACHE_HOME/pulx or ~/.cache/pulx).
# usage: chroot_test.sh DEB_DIR WORK_DIR
set -eu
debs=$(cd "$1" && pwd)
work=$2
mirror=${PULX_DEBIAN_MIRROR:-http://deb.debian.org/debian}
cache=${PULX_CHROOT_CACHE:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/pulx}
base=$cache/bookworm-minbase.tar
fail() { echo "FAIL: $*"; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "the chroot test needs root (debootstrap, chroot, mounts); run it as root"
command -v debootstrap >/dev/null 2>&1 || fail "debootstrap is not installed (Debian package debootstrap)"
command -v unshare >/dev/null 2>&1 || fail "unshare is not installed (Debian package util-linux)"
host=$(echo "$mirror" | sed 's|^[a-z]*://||; s|[/:].*||')
getent hosts "$host" >/dev/null 2>&1 || skip "the Debian mirror $host cannot be reached (no network)"

set -- "$debs"/libpulx1_*.deb "$debs"/libpulx-dev_*.deb "$debs"/pulx-tools_*.deb "$debs"/pulx-panel_*.deb "$debs"/python3-pulx_*.deb
for deb; do [ -f "$deb" ] || fail "no package $deb"; done

mkdir -p "$work" "$cache"
work=$(cd "$work" && pwd)
root=$work/root
rm -rf "$root"
if [ ! -f "$base" ]; then
    echo "debootstrap bookworm (minbase) from $mirror into $work/base (once; kept as $base)"
    rm -rf "$work/base"
    debootstrap --variant=minbase bookworm "$work/base" "$mirror" >"$work/debootstrap.log" 2>&1 ||
        { tail -n 30 "$work/debootstrap.log"; fail "debootstrap"; }
    tar -C "$work/base" -cf "$base.part" . && mv "$base.part" "$base"
    rm -rf "$work/base"
fi
mkdir -p "$root"
tar -C "$root" -xf "$base"
mkdir -p "$root/tmp/debs"
cp "$@" "$root/tmp/debs/"

# The root's files (type and path), without what apt and dpkg keep of their
# own work (package lists, the status database, logs, caches of downloads),
# the mount points, and the font cache that fontconfig writes for any program
# that draws text as root (the demo's plot): fontconfig's own, which its
# library leaves when it goes.
snapshot() {
    (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./sys -o -path ./run -o -path ./tmp \
        -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/cache/apt -o -path ./var/log \
        -o -path ./var/cache/debconf -o -path ./var/cache/ldconfig -o -path ./var/cache/fontconfig \) -prune -o -printf '%y %p\n' | sort)
}
snapshot >"$work/before.txt"

cat >"$root/tmp/inside.sh" <<'INSIDE'
set -eu
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 HOME=/root
fail() { echo "FAIL: $*"; exit 1; }
apt-get update -qq
apt-get install -y -qq --no-install-recommends /tmp/debs/*.deb >/tmp/install.log 2>&1 ||
    { cat /tmp/install.log; fail "apt-get install of the packages"; }
echo "installed: $(dpkg-query -W -f='${Package} ${Version}\n' libpulx1 libpulx-dev pulx-tools pulx-panel python3-pulx | tr '\n' ' ')"
cd /root
pulx demo --seconds 2 --png /tmp/demo.png >/tmp/demo.txt 2>&1 || { cat /tmp/demo.txt; fail "pulx demo"; }
grep -qx 'record /usr/share/pulx/100.hea' /tmp/demo.txt || { cat /tmp/demo.txt; fail "pulx demo did not play the installed record"; }
grep -q '^demo passed' /tmp/demo.txt || { cat /tmp/demo.txt; fail "pulx demo did not pass"; }
echo "pulx demo: $(grep '^demo passed' /tmp/demo.txt)"
pulx-sim --version | grep -qx 'pulx-sim [0-9.]*' || fail "pulx-sim --version"
pulx info --help | grep -q ' /usr/share/pulx/100' || fail "pulx info --help does not name the installed record"
pulx serve --help | grep -q -- '--reports' || fail "pulx serve --help"
python3 -c "import pulx; r = pulx.rdrecord('/usr/share/pulx/100', sampto=3600)" || fail "the Python line"
echo "python3: pulx.rdrecord('/usr/share/pulx/100', sampto=3600) read"
[ -n "$(find /usr/lib/python3/dist-packages/pulx -name '*.pyc' | head -n1)" ] || fail "python3-pulx was not byte-compiled"
[ -d /usr/local/nordavik/pulx ] || fail "libpulx1 did not make /usr/local/nordavik/pulx"
apt-get remove -y -qq libpulx-dev pulx-panel pulx-tools python3-pulx libpulx1 >/tmp/remove.log 2>&1 || { cat /tmp/remove.log; fail "apt-get remove"; }
[ -d /usr/local/nordavik/pulx ] || fail "remove took the DAC folder (only purge does)"
[ ! -e /usr/bin/pulx ] || fail "remove left /usr/bin/pulx"
# Purged with dpkg: a removed package without maintainer scripts is gone
# already, which apt-get purge takes for an unknown package.
dpkg --purge libpulx-dev pulx-panel pulx-tools python3-pulx libpulx1 >/tmp/purge.log 2>&1 || { cat /tmp/purge.log; fail "dpkg --purge"; }
[ ! -e /usr/local/nordavik ] || fail "purge left /usr/local/nordavik"
apt-get autoremove --purge -y -qq >/tmp/autoremove.log 2>&1 || { cat /tmp/autoremove.log; fail "apt-get autoremove"; }
left=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' 2>/dev/null | grep -E ' (libpulx1|libpulx-dev|pulx-tools|pulx-panel|python3-pulx)$' || true)
[ -z "$left" ] || fail "dpkg still knows: $left"
INSIDE

# A namespace of its own: the mounts go with it, whatever happens inside.
unshare --mount --propagation private sh -eu -c '
    root=$1
    mount -t proc proc "$root/proc"
    mount -t tmpfs -o mode=755,size=16m dev "$root/dev"
    for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
        name=${node%%:*}; numbers=${node#*:}
        mknod -m 666 "$root/dev/$name" c "${numbers%:*}" "${numbers#*:}"
    done
    mkdir "$root/dev/pts" "$root/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts"
    ln -s pts/ptmx "$root/dev/ptmx"
    mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    chroot "$root" /bin/sh /tmp/inside.sh
' sh "$root" || fail "inside the bookworm root (above)"

snapshot >"$work/after.txt"
if ! diff -u "$work/before.txt" "$work/after.txt" >"$work/left.diff"; then
    cat "$work/left.diff"
    fail "remove and purge did not leave the root as it was (above: - gone, + left behind)"
fi
echo "chroot: the packages installed, played and read; remove and purge left the root's $(wc -l <"$work/before.txt") files as they were"
