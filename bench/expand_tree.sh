#!/bin/sh
# One tree of 10,000 small archives (ZIP and LZH of the methods -lh5-,
# -lh6-, -lh7-, one to six members each, in 100 directories), expanded
# whole by koldar with VENTIS_JOBS=1 and with 8 decoders, and by `7zz x`
# extracting every archive of the tree in one process, each archive into a
# directory of its own (as /MKDIR gives). Best of several runs each, in
# turn; prints the times, the ratios 7zz/koldar (above 1: koldar is faster)
# and the machine's load before and after, since other work on the machine
# takes cores from the runs with several decoders.
# The tree is the same in every run of the script: 200 archives made with
# zip and jlha from seeded data, each copied to 50 places.
# Usage: bench/expand_tree.sh [BUILD_DIR] [ARCHIVES]
set -eu
. "$(dirname "$0")/timing.sh"
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
archives=${2:-10000}
rounds=3
for tool in zip jlha 7zz python3 bc; do
  command -v "$tool" >/dev/null || { echo "expand_tree: needs $tool"; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/expand_tree.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$work/templates" "$work/src"

# The members of template N: seeded text of words (as documents pack) and
# a few binary-looking files, with fixed stamps.
python3 - "$work/templates" <<'EOF'
import os, random, sys
root = sys.argv[1]
words = ["tile", "move", "the", "board", "game", "score", "level", "README", "of", "1993", "DOS", "LHA"]
for n in range(200):
    rnd = random.Random(n)
    d = os.path.join(root, "m%03d" % n)
    os.makedirs(d)
    for m in range(rnd.randint(1, 6)):
        size = int(200 * (300 ** rnd.random()))
        if rnd.random() < 0.8:
            text = []
            total = 0
            while total < size:
                w = rnd.choice(words) + (" " if rnd.random() < 0.9 else "\r\n")
                text.append(w)
                total += len(w)
            data = "".join(text)[:size].encode()
        else:
            data = bytes(rnd.getrandbits(8) if rnd.random() < 0.3 else 0 for _ in range(size))
        path = os.path.join(d, "f%d.%s" % (m, "txt" if m % 3 else "dat"))
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (762862830, 762862830))
EOF
i=0
while [ $i -lt 200 ]; do
  n=$(printf '%03d' $i)
  if [ $((i % 2)) -eq 0 ]; then
    (cd "$work/templates/m$n" && zip -q -X "$work/templates/t$n.zip" ./*)
  else
    (cd "$work/templates/m$n" && jlha "a0o$((5 + i / 2 % 3))" "$work/templates/t$n.lzh" ./* > /dev/null)
  fi
  i=$((i + 1))
done
python3 - "$work/templates" "$work/src" "$archives" <<'EOF'
import os, shutil, sys
templates, src, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
names = sorted(n for n in os.listdir(templates) if n.startswith("t"))
for i in range(count):
    name = names[i % len(names)]
    d = os.path.join(src, "d%02d" % (i % 100))
    os.makedirs(d, exist_ok=True)
    shutil.copy2(os.path.join(templates, name), os.path.join(d, "a%05d%s" % (i, os.path.splitext(name)[1])))
EOF
sync
sleep 3  # past the racy window of the host layer

# Each run starts on a clean disk: what the run before wrote is on it, and
# removing it costs no run but the one that did it.
fresh_out() {
  rm -rf "$work/out"
  mkdir -p "$work/out"
  sync
}
koldar_run() {
  VENTIS_JOBS=$1 VENTIS_DRIVES="C=$work/src;D=$work/out" "$build/bin/koldar" /NOQUIET /MKDIR 'C:\' 'D:\' \
    </dev/null >/dev/null
}
sevenzip_run() {
  (cd "$work/src" && 7zz x -y -bso0 -bsp0 -o"$work/out/*" -an '-air!*.zip' '-air!*.lzh' </dev/null >/dev/null)
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
best_7zz=
best_one=
best_eight=
for _ in $(seq $rounds); do
  for run in sevenzip one eight; do
    fresh_out
    start=$(now)
    case $run in
      sevenzip) sevenzip_run ;;
      one) koldar_run 1 ;;
      eight) koldar_run 8 ;;
    esac
    end=$(now)
    t=$(echo "$end - $start" | bc -l)
    case $run in
      sevenzip) best_7zz=$(best "$best_7zz" "$t") ;;
      one) best_one=$(best "$best_one" "$t") ;;
      eight) best_eight=$(best "$best_eight" "$t") ;;
    esac
  done
done
files=$(find "$work/out" -type f | wc -l)
echo "archives: $archives ($files files expanded), load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)"
printf '7zz x (one process):   %.3f s\n' "$best_7zz"
printf 'koldar VENTIS_JOBS=1:  %.3f s\n' "$best_one"
printf 'koldar VENTIS_JOBS=8:  %.3f s\n' "$best_eight"
echo "ratio 7zz/koldar: jobs=1 $(ratio "$best_7zz" "$best_one"), jobs=8 $(ratio "$best_7zz" "$best_eight");" \
  "jobs=1/jobs=8: $(ratio "$best_one" "$best_eight")"
