#!/bin/sh
# Checks the packages of a build (the .changes that build_debian.sh left in
# DEB_DIR, and so every .deb it names) with lintian --pedantic: fails on any
# error or warning that the packages' own override files
# (debian/<package>.lintian-overrides, each with its reason) do not name.
# usage: lint_packages.sh DEB_DIR
set -eu
dir=$1
set -- "$dir"/*.changes
[ -e "$1" ] || { echo "FAIL: no .changes in $dir"; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# lintian warns when it runs as root; that line is not about the packages.
rc=0
lintian --pedantic --fail-on error,warning "$@" >"$out" 2>&1 || rc=$?
grep -v '^running with root privileges is not recommended!$' "$out" || true
[ "$rc" -eq 0 ] || { echo "FAIL: lintian found errors or warnings (exit status $rc)"; exit 1; }
echo "lintian --pedantic: no errors or warnings in $(for f; do basename "$f"; done)"
