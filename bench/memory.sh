#!/bin/sh
# Memory of a run as the tree grows: koldar expands trees of 1,000, 10,000
# and 50,000 small ZIP archives (100 to a directory, ten directories to a
# group) with our own PKUNZIP, and the peak resident memory of each run
# (GNU time's %M) is printed with the ratio of the largest to the smallest
# (aim: 50,000 within 1.5 times 1,000). Then the walk alone over the 50,000
# (the walker of the host layer, as bench/walk_tree.sh runs it) against
# `find TREE -type f -printf '%s %T@ %p\n'`, which reads the same.
# usage: bench/memory.sh [BUILD_DIR]
set -eu
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
for tool in python3 /usr/bin/time; do
  command -v $tool >/dev/null || { echo "memory: needs $tool" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/memory.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
python3 - "$work" <<'PY'
import os, sys, zipfile
work = sys.argv[1]
for count in (1000, 10000, 50000):
    for a in range(count):
        d = '%s/t%d/g%02d/d%02d' % (work, count, a // 1000, a // 100 % 10)
        if a % 100 == 0:
            os.makedirs(d)
        with zipfile.ZipFile('%s/a%05d.zip' % (d, a), 'w', zipfile.ZIP_DEFLATED) as z:
            z.writestr(zipfile.ZipInfo('m%05d.txt' % a, (2001, 2, 3, 4, 5, 6)), 'a small member, a line of text\r\n' * 4)
PY
sleep 3  # past the racy window of the host layer

# rss KIND COMMAND...: the peak resident memory of the command, in KiB.
rss() {
  /usr/bin/time -f %M -o "$work/rss" "$@" </dev/null >/dev/null 2>&1 || true
  cat "$work/rss"
}

for count in 1000 10000 50000; do
  rm -rf "$work/out"
  kib=$(rss env VENTIS_DRIVES="C=$work/t$count;D=$work" "$build/bin/koldar" /NOQUIET /RECURSE 'C:\' 'D:\OUT')
  made=$(find "$work/out" -type f | wc -l)
  printf 'koldar over %5d archives: %6d KiB (%d files made)\n' $count "$kib" "$made"
  eval "rss_$count=$kib"
done
printf 'ratio 50,000 / 1,000 (aim <= 1.5): %.2f\n' "$(echo "$rss_50000 / $rss_1000" | bc -l)"

walk=$(rss "$build/bin/walk_tree_bench" "$work/t50000" 1)
find=$(rss find "$work/t50000" -type f -printf '%s %T@ %p\n')
printf 'walk of 50,000 files: %6d KiB\n' "$walk"
printf 'find -printf:         %6d KiB\n' "$find"
printf 'ratio walk / find:    %.2f\n' "$(echo "$walk / $find" | bc -l)"
