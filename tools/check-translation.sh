#!/bin/sh
# Fails when the Russian translation source lags behind the sources: after a
# fresh lupdate into a scratch copy, no entry may be unfinished or obsolete.
#   check-translation.sh <lupdate> <source-root> <ts-file>
set -eu
lupdate=$1 root=$2 ts=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$ts" "$tmp/check.ts"
"$lupdate" -silent -locations none "$root/src" -ts "$tmp/check.ts" >/dev/null
bad=$(grep -c -E 'type="(unfinished|obsolete|vanished)"' "$tmp/check.ts" || true)
total=$(grep -c '<message' "$tmp/check.ts" || true)
if [ "$total" -eq 0 ]; then
  echo "lupdate found no texts under $root/src for $ts"
  exit 1
fi
if [ "$bad" -ne 0 ]; then
  echo "$bad of $total texts are untranslated or obsolete in $ts:"
  grep -B3 -E 'type="(unfinished|obsolete|vanished)"' "$tmp/check.ts" | grep '<source>' | sed 's/^ */  /'
  echo "Refresh it with: cmake --build build --target translations_update, then translate."
  exit 1
fi
echo "All $total texts are translated."
