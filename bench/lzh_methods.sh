#!/bin/sh
# One big member of each static-Huffman LZH method (-lh5-, -lh6-, -lh7-)
# expanded by our LHA and by the peers that decode these methods fastest,
# `7zz x` and `bsdtar -x`, each into a fresh directory, in turn, best of
# three runs each. For every method it prints each program's time and
# throughput and the ratios peer time / our time (above 1: ours is faster).
# The member: SIZE_MIB of text, lines of words drawn from a list of 5000
# (most of it literals for the decoder, as in real text), packed once by
# jlha with each method; packing the three takes a few minutes.
#
# usage: bench/lzh_methods.sh [BUILD_DIR] [SIZE_MIB]
#   BUILD_DIR defaults to build (use a release build); SIZE_MIB to 256.
#   The work directory is $TMPDIR (or /tmp); it needs about 3.5 x SIZE_MIB.
set -eu
. "$(dirname "$0")/timing.sh"
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
size_mib=${2:-256}
rounds=3
lha=$build/libexec/ventis/LHA
[ -x "$lha" ] || { echo "lzh_methods: $lha not built" >&2; exit 1; }
for tool in jlha 7zz bsdtar python3 bc; do
  command -v $tool >/dev/null || { echo "lzh_methods: needs $tool" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/lzh_methods.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$work/src" "$work/archives"

# 4 MiB of lines, repeated: the repeats lie far beyond every dictionary.
python3 - "$work/src/BIG.TXT" "$size_mib" <<'EOF'
import random, sys
r = random.Random(1)
words = [''.join(r.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(r.randint(2, 9))) for _ in range(5000)]
lines, n = [], 0
while n < 4 << 20:
    line = ' '.join(r.choice(words) for _ in range(12)) + '\r\n'
    lines.append(line)
    n += len(line)
chunk = ''.join(lines)[:4 << 20].encode()
limit = int(sys.argv[2]) << 20
with open(sys.argv[1], 'wb') as f:
    for _ in range(limit // len(chunk)):
        f.write(chunk)
    f.write(chunk[:limit % len(chunk)])
EOF
for m in 5 6 7; do
  (cd "$work/src" && jlha a0o$m "$work/archives/BIG$m.LZH" BIG.TXT > /dev/null)
done
rm -f "$work/src/BIG.TXT"
cat "$work"/archives/* > /dev/null  # into the page cache for everyone
sleep 3  # past the racy window of the host layer

ours() { VENTIS_DRIVES="C=$work/archives;D=$work/out" "$lha" x "C:\\BIG$1.LZH" 'D:\' </dev/null >/dev/null; }
sevenzip() { 7zz x -y -bso0 -bsp0 -o"$work/out" "$work/archives/BIG$1.LZH" </dev/null >/dev/null; }
libarchive() { bsdtar -x -f "$work/archives/BIG$1.LZH" -C "$work/out" </dev/null >/dev/null; }

mib_per_s() { printf '%.1f' "$(echo "$size_mib / $1" | bc -l)"; }

for m in 5 6 7; do
  best_ours=
  best_7zz=
  best_bsdtar=
  for _ in $(seq $rounds); do
    for run in ours sevenzip libarchive; do
      rm -rf "$work/out"
      mkdir "$work/out"
      start=$(now)
      $run $m
      end=$(now)
      [ "$(find "$work/out" -type f -size +$((size_mib * 1024 - 1))k | wc -l)" = 1 ] ||
        { echo "lzh_methods: $run did not expand BIG$m.LZH" >&2; exit 1; }
      t=$(echo "$end - $start" | bc -l)
      case $run in
        ours) best_ours=$(best "$best_ours" "$t") ;;
        sevenzip) best_7zz=$(best "$best_7zz" "$t") ;;
        libarchive) best_bsdtar=$(best "$best_bsdtar" "$t") ;;
      esac
    done
  done
  packed=$(ls -l "$work/archives/BIG$m.LZH" | awk '{ printf "%.1f", $5 / 1048576 }')
  echo "-lh$m-: one member of $size_mib MiB, $packed MiB packed"
  printf '  LHA x       %.3f s  %s MiB/s\n' "$best_ours" "$(mib_per_s "$best_ours")"
  printf '  7zz x       %.3f s  %s MiB/s\n' "$best_7zz" "$(mib_per_s "$best_7zz")"
  printf '  bsdtar -x   %.3f s  %s MiB/s\n' "$best_bsdtar" "$(mib_per_s "$best_bsdtar")"
  echo "  ratio 7zz/ours: $(ratio "$best_7zz" "$best_ours"), bsdtar/ours: $(ratio "$best_bsdtar" "$best_ours")"
done
