#!/bin/sh
# Walks a generated tree of 50,000 files in 2,000 directories through the
# directory walker and with `find TREE -type f -printf '%s %T@ %p\n'` (which,
# like the walker, reads every file's size and time), best of several runs
# each, and prints the ratio.
# Usage: bench/walk_tree.sh [BUILD_DIR]
set -eu
. "$(dirname "$0")/timing.sh"
build=${1:-$(dirname "$0")/../build}
bench=$build/bin/walk_tree_bench
rounds=5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
# 40 directories of 50 subdirectories each, 25 files in every subdirectory.
for a in $(seq 1 40); do
  for b in $(seq 1 50); do
    dir=$tree/area$a/box$b
    mkdir -p "$dir"
    ( cd "$dir" && for f in $(seq 1 25); do : > "file$f.lzh"; done )
  done
done
sleep 3  # past the racy window, so both sides see a settled tree

list_files() { find "$1" -type f -printf '%s %T@ %p\n'; }
best_find=$(best_of $rounds list_files "$tree")
set -- $("$bench" "$tree" $rounds)
best_walk=$1
count=$2
echo "files handed over: $count"
printf 'find -printf: %.4f s\n' "$best_find"
printf 'walk_tree:    %.4f s\n' "$best_walk"
echo "ratio:        $(ratio "$best_walk" "$best_find")"
