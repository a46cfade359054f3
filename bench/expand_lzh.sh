#!/bin/sh
# Expanding LZH archives, best of several runs each, ratios against lhasa in
# the same run:
#   1. koldar over a tree of 500 small LZH files (-lh5-, level 0) against a
#      shell loop of `lhasa xw=DIR` over the same files;
#   2. koldar over one archive of 200 MiB of text in one -lh5- member
#      against `lhasa xw=DIR` on it.
# With strace present it also counts koldar's system calls per archive in
# the first case.
# The archives are made with jlha (a member made once, its name changed per
# archive with the level 0 checksum mended), so making them takes about half
# a minute, most of it the big one.
#
# usage: bench/expand_lzh.sh [BUILD_DIR] [BIG_MIB]
#   BUILD_DIR defaults to build (use a release build); BIG_MIB to 200.
#   The work directory is $TMPDIR (or /tmp); it needs about 4 x BIG_MIB.
set -eu
. "$(dirname "$0")/timing.sh"
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
big_mib=${2:-200}
rounds=3
for tool in jlha lhasa python3; do
  command -v $tool >/dev/null || { echo "expand_lzh: needs $tool" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/expand_lzh.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$work/small" "$work/big" "$work/stage"

# 500 small archives: one member F000.TXT of a few hundred bytes of text.
i=0
while [ $i -lt 40 ]; do
  printf 'line %d of a small text file, as a bulletin board would hold\r\n' $i
  i=$((i + 1))
done > "$work/stage/F000.TXT"
(cd "$work/stage" && jlha a0 "$work/small.lzh" F000.TXT > /dev/null)
python3 - "$work/small.lzh" "$work/small" <<'EOF'
import sys
template = bytearray(open(sys.argv[1], 'rb').read())
assert template[2:7] == b'-lh5-' and template[21] == 8
size = template[0] + 2
for i in range(500):
    a = bytearray(template)
    a[22:30] = b'F%03d.TXT' % i
    a[1] = sum(a[2:size]) & 0xFF
    open('%s/A%03d.LZH' % (sys.argv[2], i), 'wb').write(a)
EOF

# The big archive: words of text, so that -lh5- has work to do.
python3 - "$work/stage/BIG.TXT" "$big_mib" <<'EOF'
import random, sys
r = random.Random(1)
words = [''.join(r.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(r.randint(2, 9))) for _ in range(5000)]
limit = int(sys.argv[2]) * 1048576
with open(sys.argv[1], 'w') as f:
    n = 0
    while n < limit:
        line = ' '.join(r.choice(words) for _ in range(12)) + '\n'
        f.write(line)
        n += len(line)
EOF
(cd "$work/stage" && jlha a0 "$work/big/BIG.LZH" BIG.TXT > /dev/null)
rm -f "$work/stage/BIG.TXT"
cat "$work/big/BIG.LZH" "$work"/small/* > /dev/null  # into the page cache
sleep 3  # past the racy window of the host layer

koldar() {
  VENTIS_DRIVES="C=$1;D=$work" "$build/bin/koldar" /NOQUIET 'C:\' "D:\\$2" </dev/null >/dev/null
}

best_loop=
best_small=
best_lhasa=
best_big=
for _ in $(seq $rounds); do
  rm -rf "$work/out1" "$work/out2" "$work/out3" "$work/out4"
  mkdir -p "$work/out1" "$work/out3"
  start=$(now)
  for f in "$work"/small/*.LZH; do lhasa xw="$work/out1" "$f" </dev/null >/dev/null; done
  end=$(now)
  best_loop=$(best "$best_loop" "$(echo "$end - $start" | bc -l)")
  start=$(now)
  koldar "$work/small" OUT2
  end=$(now)
  best_small=$(best "$best_small" "$(echo "$end - $start" | bc -l)")

  start=$(now)
  lhasa xw="$work/out3" "$work/big/BIG.LZH" </dev/null >/dev/null
  end=$(now)
  best_lhasa=$(best "$best_lhasa" "$(echo "$end - $start" | bc -l)")
  start=$(now)
  koldar "$work/big" OUT4
  end=$(now)
  best_big=$(best "$best_big" "$(echo "$end - $start" | bc -l)")
done

echo "small archives: $(find "$work/out2" -type f | wc -l) files expanded (lhasa: $(find "$work/out1" -type f | wc -l))"
printf 'shell loop of lhasa: %.4f s\n' "$best_loop"
printf 'koldar:              %.4f s\n' "$best_small"
echo "ratio:               $(ratio "$best_small" "$best_loop")"
echo "big archive: $(find "$work/out4" -type f | wc -l) file(s), $(du -sm "$work/out4" | cut -f1) MiB expanded"
printf 'lhasa:               %.4f s\n' "$best_lhasa"
printf 'koldar:              %.4f s\n' "$best_big"
echo "ratio:               $(ratio "$best_big" "$best_lhasa")"

if command -v strace >/dev/null; then
  rm -rf "$work/out2"
  VENTIS_DRIVES="C=$work/small;D=$work" strace -f -c -o "$work/strace.txt" \
    "$build/bin/koldar" /NOQUIET 'C:\' 'D:\OUT2' </dev/null >/dev/null || true
  total=$(awk '$NF == "total" { print $4 }' "$work/strace.txt")
  echo "system calls of koldar per small archive: $(echo "$total / 500" | bc)"
  for call in readlink stat newfstatat rt_sigaction openat read write; do
    count=$(awk -v c="$call" '$NF == c { print $4 }' "$work/strace.txt")
    [ -n "$count" ] && echo "  $call: $(echo "$count / 500" | bc -l | xargs printf '%.1f')"
  done
fi
