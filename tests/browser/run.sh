#!/usr/bin/env bash
# The web panel's browser test: installs playwright-core (pinned by
# package-lock.json, no browser download) into the build tree with npm ci
# when it is not there yet, then runs panel_test.mjs against pulx serve --sim
# in the system's Chromium.
#
# usage: tests/browser/run.sh PULX BUILD-FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$(realpath "$1")
work=$2/browser
browser=${PULX_CHROMIUM:-/usr/bin/chromium}
for need in node npm "$browser"; do
  command -v "$need" >/dev/null || { echo "browser test: $need is missing (scripts/test deps installs it)"; exit 1; }
done
mkdir -p "$work/shots" "$work/records"
cp "$here/package.json" "$here/package-lock.json" "$here/panel_test.mjs" "$work/"
if ! cmp -s "$here/package-lock.json" "$work/node_modules/.installed-lock.json"; then
  (cd "$work" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  cp "$here/package-lock.json" "$work/node_modules/.installed-lock.json"
fi
cp "$here"/../data/wfdb/100.hea "$here"/../data/wfdb/100.dat "$here"/../data/wfdb/100.atr "$work/records/"
cd "$work"
PULX_CHROMIUM=$browser node panel_test.mjs "$tool" "$work/shots" "$work/records" "$here/plans"
