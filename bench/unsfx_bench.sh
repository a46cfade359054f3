#!/bin/sh
# Converting a self-extracting ZIP is a copy: compares the time of
#   unsfx SFX.EXE OUT\        with        cat SFX.EXE > OUT/copy
# on the same file into the same directory, and reports unsfx's peak
# resident size, which must not grow with the archive. GNU cat copies inside
# the kernel (copy_file_range) where it can, and so does the converter for
# the archive data behind its headers; dd with 16 KiB blocks is measured
# too, as the cost of a copy through a buffer of the converter's size.
#
# usage: bench/unsfx_bench.sh [BUILD_DIR] [SIZE_MIB]
#   BUILD_DIR defaults to build (use a release build); SIZE_MIB to 256.
#   The work directory is $TMPDIR (or /tmp); it needs about 3 x SIZE_MIB.
set -eu

build=${1:-build}
size_mib=${2:-256}
unsfx=$(cd "$build" && pwd)/bin/unsfx
[ -x "$unsfx" ] || { echo "unsfx_bench: $unsfx not built" >&2; exit 1; }
command -v zip >/dev/null || { echo "unsfx_bench: needs the tool zip" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "unsfx_bench: needs /usr/bin/time" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/unsfx_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir "$work/src" "$work/out"

# A stored (uncompressed) member keeps the preparation fast; the converter
# copies the bytes either way.
head -c $((size_mib * 1048576)) /dev/urandom > "$work/big.bin"
(cd "$work" && zip -q -0 plain.zip big.bin)
rm "$work/big.bin"
# An MZ stub of 1636 bytes (image end 1636: 4 pages, 100 bytes in the last).
{ printf 'MZ\144\000\004\000'; head -c 1630 /dev/zero; } > "$work/src/sfx.exe"
cat "$work/plain.zip" >> "$work/src/sfx.exe"
(cd "$work/src" && zip -q -A sfx.exe)
cat "$work/src/sfx.exe" > /dev/null  # into the page cache for both

now() { date +%s%N; }
best_cat=
best_dd=
best_unsfx=
peak_kib=0
for round in 1 2 3; do
  rm -f "$work/out/copy.bin" "$work/out/sfx.zip"
  start=$(now)
  cat "$work/src/sfx.exe" > "$work/out/copy.bin"
  t_cat=$(( $(now) - start ))
  rm -f "$work/out/copy.bin"

  start=$(now)
  dd if="$work/src/sfx.exe" of="$work/out/copy.bin" bs=16384 status=none
  t_dd=$(( $(now) - start ))
  rm -f "$work/out/copy.bin"

  start=$(now)
  VENTIS_DRIVES="C=$work" /usr/bin/time -f '%M' -o "$work/rss" \
    "$unsfx" 'C:\SRC\SFX.EXE' 'C:\OUT\' < /dev/null
  t_unsfx=$(( $(now) - start ))
  rss=$(tail -n 1 "$work/rss")
  [ "$rss" -gt "$peak_kib" ] && peak_kib=$rss
  [ -z "$best_cat" ] || [ "$t_cat" -lt "$best_cat" ] && best_cat=$t_cat
  [ -z "$best_dd" ] || [ "$t_dd" -lt "$best_dd" ] && best_dd=$t_dd
  [ -z "$best_unsfx" ] || [ "$t_unsfx" -lt "$best_unsfx" ] && best_unsfx=$t_unsfx
done

cmp -s "$work/out/sfx.zip" "$work/plain.zip" || { echo "unsfx_bench: output differs from the archive" >&2; exit 1; }

awk -v u="$best_unsfx" -v c="$best_cat" -v d="$best_dd" -v rss="$peak_kib" -v mib="$size_mib" 'BEGIN {
  printf "unsfx of a %d MiB self-extracting ZIP: %.3f s; cat of the same file: %.3f s\n", mib, u / 1e9, c / 1e9
  printf "ratio unsfx/cat: %.2f (best of 3 each)\n", u / c
  printf "ratio unsfx/dd bs=16384: %.2f (dd: %.3f s)\n", u / d, d / 1e9
  printf "peak resident size of unsfx: %d KiB\n", rss
}'
