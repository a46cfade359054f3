#!/bin/sh
# Expands 500 small ZIP files with koldar (our own PKUNZIP, run inside
# koldar's process) and with a shell loop of `unzip -qq -n` on the same
# files, best of several runs each, and prints the ratio.
# Usage: bench/expand_zips.sh [BUILD_DIR]
set -eu
. "$(dirname "$0")/timing.sh"
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
rounds=3
work=$(mktemp -d "${TMPDIR:-/tmp}/expand_zips.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$work/src" "$work/stage"
i=0
while [ $i -lt 500 ]; do
  printf 'file %d\r\n' $i > "$work/stage/f$i.txt"
  (cd "$work/stage" && zip -q -X "$work/src/a$i.zip" "f$i.txt")
  i=$((i + 1))
done
sleep 3  # past the racy window of the host layer

best_loop=
best_koldar=
for _ in $(seq $rounds); do
  rm -rf "$work/out1" "$work/out2"
  mkdir -p "$work/out1"
  start=$(now)
  for f in "$work"/src/*.zip; do unzip -qq -n "$f" -d "$work/out1" </dev/null; done
  end=$(now)
  best_loop=$(best "$best_loop" "$(echo "$end - $start" | bc -l)")
  start=$(now)
  VENTIS_DRIVES="C=$work/src;D=$work" "$build/bin/koldar" /NOQUIET 'C:\' 'D:\OUT2' </dev/null >/dev/null
  end=$(now)
  best_koldar=$(best "$best_koldar" "$(echo "$end - $start" | bc -l)")
done
count=$(ls "$work/out2" | wc -l)
echo "files expanded: $count"
printf 'shell loop: %.4f s\n' "$best_loop"
printf 'koldar:     %.4f s\n' "$best_koldar"
echo "ratio:      $(ratio "$best_koldar" "$best_loop")"
