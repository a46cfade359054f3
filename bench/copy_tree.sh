#!/bin/sh
# Copies a tree of 2,000 files and 200 MiB with koldar /COPY and with
# `cp -r`, best of several runs each, and prints the ratio (koldar's time
# over cp's); then a tree of 50,000 small files in 500 directories with
# koldar /COPY and with `cp -r --preserve=timestamps` (which keeps the
# stamps as /COPY does), and prints how fast koldar is against it (cp's
# time over koldar's, aim >= 1.0), with the system calls per file of each
# when strace is there.
# Usage: bench/copy_tree.sh [BUILD_DIR] [SMALL_FILES]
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


# Copies SOURCE with cp (given its options in CP_OPTIONS) and with koldar
# (given its qualifiers after SOURCE), alternately, $rounds times; the best
# times go to best_cp and best_koldar.
race() {
  source=$1
  shift
  best_cp=
  best_koldar=
  for _ in $(seq $rounds); do
    rm -rf "$work/out1" "$work/out2"
    start=$(now)
    cp -r $CP_OPTIONS "$source" "$work/out1"
    end=$(now)
    best_cp=$(best "$best_cp" "$(echo "$end - $start" | bc -l)")
    start=$(now)
    VENTIS_DRIVES="C=$source;D=$work" "$build/bin/koldar" "$@" 'C:\' 'D:\OUT2' </dev/null >/dev/null
    end=$(now)
    best_koldar=$(best "$best_koldar" "$(echo "$end - $start" | bc -l)")
  done
}

CP_OPTIONS= race "$work/src" /NOQUIET /COPY
echo "files copied: $(find "$work/out2" -type f | wc -l), $(du -sm "$work/out2" | cut -f1) MiB"
printf 'cp -r:  %.4f s\n' "$best_cp"
printf 'koldar: %.4f s\n' "$best_koldar"
echo "ratio:  $(ratio "$best_koldar" "$best_cp")"

# 500 directories of small files (a few dozen bytes each).
small=${2:-50000}
per_dir=$((small / 500))
rm -rf "$work/src" "$work/out1" "$work/out2" "$work/seed"
python3 - "$work/small" 500 "$per_dir" <<'PY'
import os, sys
root, dirs, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for d in range(dirs):
    path = '%s/d%03d' % (root, d)
    os.makedirs(path)
    for f in range(files):
        with open('%s/f%03d.txt' % (path, f), 'w') as out:
            out.write('small file %d of directory %d\r\n' % (f, d))
PY
sync
sleep 3  # past the racy window of the host layer
CP_OPTIONS=--preserve=timestamps race "$work/small" /NOQUIET /COPY /RECURSE
echo "small files copied: $(find "$work/out2" -type f | wc -l) (cp: $(find "$work/out1" -type f | wc -l))"
printf 'cp -r --preserve=timestamps: %.4f s\n' "$best_cp"
printf 'koldar /COPY:                %.4f s\n' "$best_koldar"
echo "speed against cp (aim >= 1): $(ratio "$best_cp" "$best_koldar")"
if command -v strace >/dev/null; then
  rm -rf "$work/out1" "$work/out2"
  strace -f -c -o "$work/cp.strace" cp -r --preserve=timestamps "$work/small" "$work/out1"
  VENTIS_DRIVES="C=$work/small;D=$work" strace -f -c -o "$work/koldar.strace" \
    "$build/bin/koldar" /NOQUIET /COPY /RECURSE 'C:\' 'D:\OUT2' </dev/null >/dev/null
  for who in cp koldar; do
    total=$(awk '$NF == "total" { print $4 }' "$work/$who.strace")
    printf 'system calls per file, %-7s %.1f\n' "$who:" "$(echo "$total / $small" | bc -l)"
  done
fi
