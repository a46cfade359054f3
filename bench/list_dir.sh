#!/bin/sh
# Lists a 20,000-entry directory with `ls -f` and through the host layer's
# find-first/find-next, best of several runs each, and prints the ratio.
# Usage: bench/list_dir.sh [BUILD_DIR]
set -eu
build=${1:-$(dirname "$0")/../build}
bench=$build/bin/list_dir_bench
entries=20000
rounds=5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dir=$work/many
mkdir "$dir"
# A realistic mix: plain 8.3 names, long names that need aliases, and
# Japanese names.
( cd "$dir" && i=0 && while [ $i -lt $entries ]; do
    case $((i % 4)) in
      0) : > "f$i.txt" ;;
      1) : > "Long file name $i.text" ;;
      2) : > "表$i.lzh" ;;
      3) mkdir "d$i" ;;
    esac
    i=$((i + 1))
  done )
sleep 3  # past the racy window, so both sides see a settled directory

best_ls=
for _ in $(seq $rounds); do
  start=$(date +%s.%N); ls -f "$dir" > /dev/null; end=$(date +%s.%N)
  t=$(echo "$end - $start" | bc -l)
  if [ -z "$best_ls" ] || [ "$(echo "$t < $best_ls" | bc -l)" = 1 ]; then best_ls=$t; fi
done
set -- $("$bench" "$dir" $rounds)
best_layer=$1
count=$2
echo "entries listed: $count"
printf 'ls -f:      %.4f s\n' "$best_ls"
printf 'find first: %.4f s\n' "$best_layer"
printf 'ratio:      %.2f\n' "$(echo "$best_layer / $best_ls" | bc -l)"
