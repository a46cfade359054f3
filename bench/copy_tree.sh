#!/bin/sh
# Copies a tree of 2,000 files and 200 MiB with koldar /COPY and with
# `cp -r`, best of several runs each, and prints the ratio.
# Usage: bench/copy_tree.sh [BUILD_DIR]
set -eu
. "$(dirname "$0")/timing.sh"
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
rounds=3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# 20 directories of 100 files of 100 KiB each (the first file of each
# directory is 1 MiB larger, for a mix of sizes): about 200 MiB.
d=0
while [ $d -lt 20 ]; do
  mkdir -p "$work/src/dir$d"
  head -c 102400 /dev/urandom > "$work/seed"
  f=0
  while [ $f -lt 100 ]; do
    cp "$work/seed" "$work/src/dir$d/file$f.dat"
    f=$((f + 1))
  done
  head -c 1048576 /dev/urandom >> "$work/src/dir$d/file0.dat"
  d=$((d + 1))
done
sync
sleep 3  # past the racy window of the host layer


best_cp=
best_koldar=
for _ in $(seq $rounds); do
  rm -rf "$work/out1" "$work/out2"
  start=$(now)
  cp -r "$work/src" "$work/out1"
  end=$(now)
  best_cp=$(best "$best_cp" "$(echo "$end - $start" | bc -l)")
  start=$(now)
  VENTIS_DRIVES="C=$work/src;D=$work" "$build/bin/koldar" /NOQUIET /COPY 'C:\' 'D:\OUT2' </dev/null >/dev/null
  end=$(now)
  best_koldar=$(best "$best_koldar" "$(echo "$end - $start" | bc -l)")
done
echo "files copied: $(find "$work/out2" -type f | wc -l), $(du -sm "$work/out2" | cut -f1) MiB"
printf 'cp -r:  %.4f s\n' "$best_cp"
printf 'koldar: %.4f s\n' "$best_koldar"
echo "ratio:  $(ratio "$best_koldar" "$best_cp")"
