#!/bin/sh
# Lists the export table of the Windows DLL and requires exactly the names of
# the exported interface: none missing, none more (static runtime symbols
# leak into the table when the .def file is not used).
# usage: check_dll_exports.sh DLL EXPORTS_FILE [OBJDUMP]
set -eu
dll=$1
list=$2
objdump=${3:-x86_64-w64-mingw32-objdump}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$objdump" -p "$dll" > "$tmp/dump"
# The rows of the name pointer table: "[   0] PULXConnect".
sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' "$tmp/dump" | sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' \
  | sort > "$tmp/exported"
sort -u "$list" > "$tmp/wanted"
if ! cmp -s "$tmp/exported" "$tmp/wanted"; then
  echo "export table of $dll differs from the interface:"
  diff "$tmp/wanted" "$tmp/exported" || true
  exit 1
fi
if grep -q "DLL Name: lib" "$tmp/dump"; then
  echo "$dll needs a runtime DLL of the compiler:"
  grep "DLL Name" "$tmp/dump"
  exit 1
fi
echo "$(wc -l < "$tmp/exported") exported names, exactly the interface"
