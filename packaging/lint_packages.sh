#!/bin/sh
# Checks the Debian packages in DEB_DIR with lintian at its default level:
# fails on any error or warning that the packages' own override files
# (/usr/share/lintian/overrides/<package>, see lintian-notes.md) do not
# name. Informational tags are not shown.
# usage: lint_packages.sh DEB_DIR
set -eu
dir=$1
set -- "$dir"/*.deb
[ -e "$1" ] || { echo "FAIL: no packages in $dir"; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# lintian warns when it runs as root; that line is not about the packages.
rc=0
lintian --fail-on error,warning "$@" >"$out" 2>&1 || rc=$?
grep -v '^running with root privileges is not recommended!$' "$out" || true
[ "$rc" -eq 0 ] || { echo "FAIL: lintian found errors or warnings (exit status $rc)"; exit 1; }
echo "lintian: no errors or warnings in $(for deb; do basename "$deb"; done | tr '\n' ' ')"
