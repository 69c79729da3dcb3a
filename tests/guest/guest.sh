# The guest script, run by busybox sh as the guest's init on the host's
# read-only root (with a writable /tmp and /run): the USB modules, two gadgets
# (the simulator's ids on dummy_udc.0, another device's on dummy_udc.1), then
# the guest test program. Its last line is "pulx-guest: status N".
read up _ </proc/uptime
echo "pulx-guest: booted after $up s"
finish() {
  read up _ </proc/uptime
  echo "pulx-guest: status $1 after $up s"
  busybox poweroff -f
  exit "$1"
}
# dummy_hcd makes two controllers: num=2 for the module, dummy_hcd.num=2 on
# the kernel command line for a driver that the kernel has built in. A module
# listed in modules.builtin needs no insmod.
builtin="$PULX_GUEST_MODULES/../modules.builtin"
for m in drivers/usb/common/usb-common drivers/usb/core/usbcore drivers/usb/gadget/udc/udc-core fs/configfs/configfs \
         drivers/usb/gadget/libcomposite drivers/usb/gadget/function/u_serial drivers/usb/gadget/function/usb_f_acm \
         "drivers/usb/gadget/udc/dummy_hcd num=2" drivers/usb/class/cdc-acm; do
  set -- $m
  grep -qxF "kernel/$1.ko" "$builtin" && continue
  insmod "$PULX_GUEST_MODULES/$1.ko" $2 || { echo "pulx-guest: insmod $1 failed"; finish 125; }
done
mount -t configfs none /sys/kernel/config || finish 125

# gadget NAME VENDOR PRODUCT: one configuration with one ACM function; the
# functions are made in call order, so the first gadget's is /dev/ttyGS0.
gadget() {
  g=/sys/kernel/config/usb_gadget/$1
  mkdir -p $g/strings/0x409 $g/configs/c.1/strings/0x409 $g/functions/acm.$1
  echo $2 >$g/idVendor
  echo $3 >$g/idProduct
  echo "$1" >$g/strings/0x409/product
  echo acm >$g/configs/c.1/strings/0x409/configuration
  ln -s $g/functions/acm.$1 $g/configs/c.1/
}
gadget pulx 0x04d8 0x000a
gadget other 0x1234 0x5678
read up _ </proc/uptime
echo "pulx-guest: tests begin after $up s"
PULX_GUEST_UDC=/sys/kernel/config/usb_gadget/pulx/UDC PULX_GUEST_OTHER_UDC=/sys/kernel/config/usb_gadget/other/UDC \
  "$PULX_GUEST_TESTS" --gtest_color=no
finish $?
