#!/usr/bin/env bash
# Runs the device suite's essentials through Linux's real USB serial driver:
# boots Debian's kernel in QEMU with this machine's / as a read-only 9p root,
# where a USB gadget (dummy_hcd, configfs, one ACM function with the device's
# ids and one of another device) gives real /dev/ttyACM* ports through
# cdc_acm, and runs the guest test program of the build against them.
#
# usage: [GTEST_FILTER=...] tests/guest/run.sh BUILD-DIR
#   The source and build trees may lie anywhere (under /tmp or /run too, with
#   spaces in their paths).
#   BUILD-DIR: a normal build (its guest_tests and pulx-sim are used); the
#   kernel package is downloaded once into BUILD-DIR/guest.
# Exit status 0 when every guest test passed; otherwise the reason is printed
# (no QEMU, no kernel, a guest that did not boot, failed tests).
set -uo pipefail

# Physical paths: the guest sees the host's / as it is, without the host's
# symbolic links resolved for it.
here=$(cd "$(dirname "$0")" && pwd -P)
source_root=$(cd "$here/../.." && pwd -P)
[ $# -eq 1 ] || { echo "usage: $0 BUILD-DIR" >&2; exit 2; }
build=$(cd "$1" && pwd -P) || exit 2
cache=$build/guest
tests=$build/tests/guest_tests
sim=$build/sim/pulx-sim
mkdir -p "$cache"

fail() { echo "guest: $*"; exit 1; }

qemu=$(command -v qemu-system-x86_64) || fail "qemu-system-x86_64 is not installed (Debian package qemu-system-x86)"
busybox=/bin/busybox
[ -x "$busybox" ] && ! readelf -l "$busybox" 2>/dev/null | grep -q 'interpreter' ||
  fail "$busybox is missing or not statically linked (Debian package busybox-static)"
command -v cpio >/dev/null || fail "cpio is not installed"
[ -x "$tests" ] || fail "no guest test program $tests (build the normal build first)"
[ -x "$sim" ] || fail "no simulator $sim"

# The kernel: the package that linux-image-amd64 names, unpacked once.
kernel_dir=$cache/kernel
if [ ! -f "$kernel_dir/done" ]; then
  kernel_pkg() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/{print $2; exit}'; }
  pkg=$(kernel_pkg)
  if [ -z "$pkg" ] && [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq >/dev/null 2>&1
    pkg=$(kernel_pkg)
  fi
  [ -n "$pkg" ] || fail "apt knows no linux-image-amd64 (apt-get update?)"
  rm -rf "$kernel_dir" "$cache"/*.deb
  (cd "$cache" && apt-get download -q "$pkg" >/dev/null 2>&1) || fail "apt-get download $pkg failed"
  dpkg-deb -x "$cache"/"$pkg"_*.deb "$kernel_dir" || fail "dpkg-deb -x of $pkg failed"
  rm -f "$cache"/*.deb
  # Newer kernel packages compress their modules; busybox's insmod takes
  # plain ones.
  python3 - "$kernel_dir" <<'PYTHON' || fail "cannot unpack the compressed modules of $pkg"
import lzma, os, shutil, subprocess, sys
for top, _, names in os.walk(sys.argv[1]):
    for name in names:
        path = os.path.join(top, name)
        if name.endswith('.ko.xz'):
            with lzma.open(path) as packed, open(path[:-3], 'wb') as plain:
                shutil.copyfileobj(packed, plain)
            os.remove(path)
        elif name.endswith('.ko.zst'):
            if shutil.which('zstd') is None:
                sys.exit('the modules are zstd-compressed and zstd is not installed')
            subprocess.run(['zstd', '-dq', '--rm', path], check=True)
PYTHON
  touch "$kernel_dir/done"
fi
vmlinuz=$(ls "$kernel_dir"/boot/vmlinuz-* 2>/dev/null | head -n1)
modules=$(ls -d "$kernel_dir"/lib/modules/*/kernel 2>/dev/null | head -n1)
[ -n "$vmlinuz" ] && [ -n "$modules" ] || fail "the kernel package in $kernel_dir holds no kernel or modules"
# Modules that this kernel has built in are listed there: they need no insmod.
builtin=$modules/../modules.builtin
[ -f "$builtin" ] || fail "the kernel package has no modules.builtin"

# The kernel unpacked once more: booted as an ELF image (PVH), the guest
# skips decompressing itself, which takes seconds under software emulation.
vmlinux=$cache/vmlinux
if [ ! -s "$vmlinux" ] || [ "$vmlinux" -ot "$vmlinuz" ]; then
  python3 - "$vmlinuz" "$vmlinux.new" <<'PYTHON' && mv "$vmlinux.new" "$vmlinux" || rm -f "$vmlinux.new"
import lzma, sys
data = open(sys.argv[1], 'rb').read()
at = data.find(b'\xfd7zXZ\x00')
image = lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(data[at:]) if at >= 0 else b''
if image[:4] != b'\x7fELF':
    sys.exit(1)
open(sys.argv[2], 'wb').write(image)
PYTHON
fi
boot_image=$vmlinuz
[ -s "$vmlinux" ] && boot_image=$vmlinux

# The initramfs: busybox, the modules of the 9p root, the first program.
initrd=$cache/initramfs.cpio
root=$cache/initramfs
rm -rf "$root"
mkdir -p "$root/bin" "$root/modules"
cp "$busybox" "$root/bin/busybox"
cp "$here/init" "$root/init"
# The modules of the 9p root, in load order: their list goes beside them.
for m in drivers/virtio/virtio_ring drivers/virtio/virtio drivers/virtio/virtio_pci_modern_dev \
         drivers/virtio/virtio_pci_legacy_dev drivers/virtio/virtio_pci net/9p/9pnet net/9p/9pnet_virtio \
         fs/netfs/netfs fs/fscache/fscache fs/9p/9p; do
  if [ -f "$modules/$m.ko" ]; then
    cp "$modules/$m.ko" "$root/modules/" && echo "${m##*/}" >>"$root/modules/order" || fail "cannot copy $m.ko"
  elif ! grep -qxF "kernel/$m.ko" "$builtin"; then
    # Newer kernels have dropped or merged some of them (fscache into netfs).
    echo "guest: the kernel package has no $m.ko and does not build it in; going on without it"
  fi
done
# The guest's settings, read by its init: paths as they are, spaces and all
# (the kernel command line splits its words at spaces). KEEP: the host's
# folders that must stay visible under the guest's scratch /tmp and /run.
quote() { printf "'%s'" "${1//\'/\'\\\'\'}"; }
{
  echo "export PULX_GUEST_SCRIPT=$(quote "$here/guest.sh")"
  echo "export PULX_GUEST_MODULES=$(quote "$modules")"
  echo "export PULX_GUEST_TESTS=$(quote "$tests")"
  echo "export PULX_GUEST_SIM=$(quote "$sim")"
  echo "PULX_GUEST_KEEP=$(quote "$source_root
$build")"
  [ -n "${GTEST_FILTER:-}" ] && echo "export GTEST_FILTER=$(quote "$GTEST_FILTER")"
} >"$root/guest.env"
(cd "$root" && find . | cpio -o -H newc --quiet >"$initrd") || fail "cannot build the initramfs"

# Software emulation unless a hardware KVM module is loaded: /dev/kvm alone
# may be a software hypervisor under which the kernel boots far too slowly.
accel=(-accel tcg,thread=multi -cpu max)
if grep -qsE '^(kvm_intel|kvm_amd) ' /proc/modules && [ -w /dev/kvm ]; then
  accel=(-accel kvm -cpu host)
fi

log=$cache/console.log
: >"$log"
start=$SECONDS
# qboot starts a -kernel guest faster than the default BIOS.
bios=()
[ -f /usr/share/qemu/qboot.rom ] && bios=(-bios /usr/share/qemu/qboot.rom)
# A bound for a guest that hangs, not for a slow one: the guest takes one
# to three minutes under software emulation, several on a busy two-core
# machine.
limit=${PULX_GUEST_SECONDS:-1200}
timeout "$limit" "$qemu" "${accel[@]}" ${bios[@]+"${bios[@]}"} -smp 4 -m 1024 -nodefaults -display none -no-reboot \
  -serial "file:$log" -monitor none \
  -kernel "$boot_image" -initrd "$initrd" \
  -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 mitigations=off rdinit=/init dummy_hcd.num=2"
qrc=$?
tr -d '\r' <"$log" | sed -n '/^pulx-guest: tests begin/,$p'
echo "guest: QEMU ran $((SECONDS - start)) s ($([ "${accel[1]}" = kvm ] && echo KVM || echo software emulation))"
[ $qrc -eq 124 ] && fail "the guest did not finish within $limit s (PULX_GUEST_SECONDS)"
status=$(tr -d '\r' <"$log" | sed -n 's/^pulx-guest: status \([0-9]*\).*/\1/p' | tail -n1)
if [ -z "$status" ]; then
  echo "guest: the guest ended without a result; its console:"
  tail -n 40 "$log"
  fail "the guest did not boot or did not run its tests (QEMU exit status $qrc)"
fi
[ "$status" -eq 0 ] || fail "guest tests failed (status $status)"
echo "guest: all guest tests passed"
