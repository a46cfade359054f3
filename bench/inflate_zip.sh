#!/bin/sh
# One large deflated member: compares the time of our PKUNZIP expanding it
# into a directory with `unzip -p ARCHIVE > /dev/null` (inflate and CRC
# only, nothing written), best of three runs each, and prints the ratio.
#
# usage: bench/inflate_zip.sh [BUILD_DIR] [SIZE_MIB]
#   BUILD_DIR defaults to build (use a release build); SIZE_MIB to 200.
#   The work directory is $TMPDIR (or /tmp); it needs about 2 x SIZE_MIB.
set -eu
. "$(dirname "$0")/timing.sh"
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
size_mib=${2:-200}
pkunzip=$build/libexec/ventis/PKUNZIP
[ -x "$pkunzip" ] || { echo "inflate_zip: $pkunzip not built" >&2; exit 1; }
command -v zip >/dev/null && command -v unzip >/dev/null || { echo "inflate_zip: needs zip and unzip" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/inflate_zip.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir "$work/src" "$work/out"
# Text-like data that deflate packs about 6:1: numbered lines of random
# words, made quickly by awk.
awk -v lines=$((size_mib * 1048576 / 40)) 'BEGIN {
  srand(7); split("alpha beta gamma delta epsilon zeta theta kappa lambda sigma omega archive member", w, " ");
  for (i = 0; i < lines; i++) printf "%09d %s %s %s %s %s\r\n", i, w[int(rand()*13)+1], w[int(rand()*13)+1],
      w[int(rand()*13)+1], w[int(rand()*13)+1], substr("0123456789abcdefghijklmnopqrstuvwxyz", int(rand()*30), 8) }' \
  | head -c $((size_mib * 1048576)) > "$work/BIG.TXT"
(cd "$work" && zip -q -6 src/BIG.ZIP BIG.TXT)
rm "$work/BIG.TXT"
cat "$work/src/BIG.ZIP" > /dev/null  # into the page cache for both
ls -l "$work/src/BIG.ZIP" | awk '{ printf "archive: %.1f MiB packed\n", $5 / 1048576 }'

best_unzip=
best_ours=
for _ in 1 2 3; do
  start=$(now)
  unzip -p "$work/src/BIG.ZIP" > /dev/null
  end=$(now)
  best_unzip=$(best "$best_unzip" "$(echo "$end - $start" | bc -l)")
  rm -rf "$work/out" && mkdir "$work/out"
  start=$(now)
  VENTIS_DRIVES="C=$work/src;D=$work/out" "$pkunzip" 'C:\BIG.ZIP' 'D:\' </dev/null >/dev/null
  end=$(now)
  best_ours=$(best "$best_ours" "$(echo "$end - $start" | bc -l)")
done
ls -l "$work/out" | awk 'NR > 1 { printf "expanded: %s, %.1f MiB\n", $9, $5 / 1048576 }'
printf 'unzip -p > /dev/null: %.4f s\n' "$best_unzip"
printf 'PKUNZIP into a dir:   %.4f s\n' "$best_ours"
echo "ratio:                $(ratio "$best_ours" "$best_unzip")"
