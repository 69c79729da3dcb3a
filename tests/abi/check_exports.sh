#!/bin/sh
# Lists the dynamic symbols that a shared library defines and fails on any
# name outside the list of the 30 exported functions. With "exact" every name
# of the list must also be there.
# usage: check_exports.sh LIBRARY EXPORTS_FILE [exact]
set -eu
lib=$1
list=$2
mode=${3:-subset}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
nm -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u > "$tmp/defined"
sort -u "$list" > "$tmp/allowed"
extra=$(comm -23 "$tmp/defined" "$tmp/allowed")
if [ -n "$extra" ]; then
  echo "exported names that are not part of the interface:"
  echo "$extra"
  exit 1
fi
if [ "$mode" = exact ]; then
  missing=$(comm -13 "$tmp/defined" "$tmp/allowed")
  if [ -n "$missing" ]; then
    echo "functions of the interface that are not exported:"
    echo "$missing"
    exit 1
  fi
fi
echo "$(wc -l < "$tmp/defined") exported names, all of the interface"
