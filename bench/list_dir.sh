#!/bin/sh
# Lists a 20,000-entry directory with `ls -f` and through the host layer's
# find-first/find-next, best of several runs each, and prints the ratio.
# Usage: bench/list_dir.sh [BUILD_DIR]
set -eu
. "$(dirname "$0")/timing.sh"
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

best_ls=$(best_of $rounds ls -f "$dir")
set -- $("$bench" "$dir" $rounds)
best_layer=$1
count=$2
echo "entries listed: $count"
printf 'ls -f:      %.4f s\n' "$best_ls"
printf 'find first: %.4f s\n' "$best_layer"
echo "ratio:      $(ratio "$best_layer" "$best_ls")"
