#!/usr/bin/env bash
# Runs the device suite's essentials through Linux's real USB serial driver:
# boots Debian's kernel in QEMU with this machine's / as a read-only 9p root,
# where a USB gadget (dummy_hcd, configfs, one ACM function with the device's
# ids and one of another device) gives real /dev/ttyACM* ports through
# cdc_acm, and runs the guest test program of the build against them.
#
# usage: [GTEST_FILTER=...] tests/guest/run.sh BUILD-DIR
#   BUILD-DIR: a normal build (its guest_tests and pulx-sim are used); the
#   kernel package is downloaded once into BUILD-DIR/guest.
# Exit status 0 when every guest test passed; otherwise the reason is printed
# (no QEMU, no kernel, a guest that did not boot, failed tests).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 1 ] || { echo "usage: $0 BUILD-DIR" >&2; exit 2; }
build=$(cd "$1" && pwd) || exit 2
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
  touch "$kernel_dir/done"
fi
vmlinuz=$(ls "$kernel_dir"/boot/vmlinuz-* 2>/dev/null | head -n1)
modules=$(ls -d "$kernel_dir"/lib/modules/*/kernel 2>/dev/null | head -n1)
[ -n "$vmlinuz" ] && [ -n "$modules" ] || fail "the kernel package in $kernel_dir holds no kernel or modules"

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
for m in drivers/virtio/virtio_ring drivers/virtio/virtio drivers/virtio/virtio_pci_modern_dev \
         drivers/virtio/virtio_pci_legacy_dev drivers/virtio/virtio_pci net/9p/9pnet net/9p/9pnet_virtio \
         fs/netfs/netfs fs/fscache/fscache fs/9p/9p; do
  cp "$modules/$m.ko" "$root/modules/" 2>/dev/null || fail "the kernel package has no $m.ko"
done
(cd "$root" && find . | cpio -o -H newc --quiet >"$initrd") || fail "cannot build the initramfs"

# Software emulation unless a hardware KVM module is loaded: /dev/kvm alone
# may be a software hypervisor under which the kernel boots far too slowly.
accel=(-accel tcg,thread=multi -cpu max)
if grep -qsE '^(kvm_intel|kvm_amd) ' /proc/modules && [ -w /dev/kvm ]; then
  accel=(-accel kvm -cpu host)
fi

# GTEST_FILTER of this environment picks guest tests (the guest's init
# passes the kernel command line's variables on).
extra=()
[ -n "${GTEST_FILTER:-}" ] && extra=("GTEST_FILTER=$GTEST_FILTER")

log=$cache/console.log
: >"$log"
start=$SECONDS
# qboot starts a -kernel guest faster than the default BIOS.
bios=()
[ -f /usr/share/qemu/qboot.rom ] && bios=(-bios /usr/share/qemu/qboot.rom)
timeout 900 "$qemu" "${accel[@]}" ${bios[@]+"${bios[@]}"} -smp 4 -m 1024 -nodefaults -display none -no-reboot \
  -serial "file:$log" -monitor none \
  -kernel "$boot_image" -initrd "$initrd" \
  -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 mitigations=off rdinit=/init PULX_GUEST_SCRIPT=$here/guest.sh PULX_GUEST_MODULES=$modules PULX_GUEST_TESTS=$tests PULX_GUEST_SIM=$sim ${extra[*]:-}"
qrc=$?
tr -d '\r' <"$log" | sed -n '/^pulx-guest: tests begin/,$p'
echo "guest: QEMU ran $((SECONDS - start)) s ($([ "${accel[1]}" = kvm ] && echo KVM || echo software emulation))"
[ $qrc -eq 124 ] && fail "the guest did not finish within 900 s"
status=$(tr -d '\r' <"$log" | sed -n 's/^pulx-guest: status \([0-9]*\).*/\1/p' | tail -n1)
if [ -z "$status" ]; then
  echo "guest: the guest ended without a result; its console:"
  tail -n 40 "$log"
  fail "the guest did not boot or did not run its tests (QEMU exit status $qrc)"
fi
[ "$status" -eq 0 ] || fail "guest tests failed (status $status)"
echo "guest: all guest tests passed"
