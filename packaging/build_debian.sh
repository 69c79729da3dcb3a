#!/bin/sh
# Builds the Debian packages from the source package in debian/ with
# dpkg-buildpackage, in a copy of the source tree under OUT_DIR (the build
# writes the packages beside the tree it builds, so the tree itself stays
# clean): OUT_DIR/debs then holds the .deb files, the .changes and the
# .buildinfo of this build only (other files in OUT_DIR stay). DEB_BUILD_OPTIONS is passed on (the test
# command gives nocheck: it runs the tests in its other steps).
# usage: build_debian.sh SOURCE_DIR OUT_DIR
set -eu
src=$(cd "$1" && pwd)
out=$2
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
upstream=${version%-*}
mkdir -p "$out"
out=$(cd "$out" && pwd)
tree=$out/pulx-$upstream
rm -rf "$out/debs" "$tree"
rm -f "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
mkdir -p "$out/debs" "$tree"
# The files of the checkout (those git knows and new ones it does not
# ignore), or everything but the build folders outside a checkout.
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$src" && git ls-files -z --cached --others --exclude-standard | xargs -0 sh -c \
        'for f; do [ -e "$f" ] || [ -L "$f" ] && printf "%s\0" "$f"; done' sh |
        tar --null -T - -cf -) | tar -xf - -C "$tree"
else
    (cd "$src" && tar --exclude='./build*' -cf - .) | tar -xf - -C "$tree"
fi
log=$out/dpkg-buildpackage.log
echo "dpkg-buildpackage -us -uc -b in $tree (log: $log)"
if ! (cd "$tree" && dpkg-buildpackage -us -uc -b) >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "FAIL: dpkg-buildpackage"
    exit 1
fi
mv "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo "$out/debs/"
rm -rf "$tree"
echo "built: $(cd "$out/debs" && ls | tr '\n' ' ')"
