#!/bin/sh
# The ARC and PAK decoders on one 100 MiB member of each of methods 8
# (crunched) and 9 (squashed), made by Debian's arc, and 10 (crushed) and
# 11 (distilled), made by encoders written for the tests (no PAK exists
# here): MiB/s of our expander testing the archive (PKUNPAK -t: every
# member decoded and its CRC checked, nothing written), and for 8 and 9
# the ratio of its time to nomarch's test run (nomarch -t) of the same
# archive, best of several runs each.
# Usage: bench/arc_methods.sh [BUILD_DIR] [MIB]
set -eu
. "$(dirname "$0")/timing.sh"
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
mib=${2:-100}
rounds=3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tool="$build/bin/arc_methods_bench"
"$tool" data $((mib * 1048576)) "$work/BENCH.DAT"
(cd "$work" && arc a m8.arc BENCH.DAT </dev/null >/dev/null && arc aq m9.arc BENCH.DAT </dev/null >/dev/null)
"$tool" encode 10 "$work/BENCH.DAT" "$work/m10.pak"
"$tool" encode 11 "$work/BENCH.DAT" "$work/m11.pak"
expander="$build/libexec/ventis/PKUNPAK"
for method in 8 9 10 11; do
  name="M$method.ARC"
  [ -f "$work/m$method.arc" ] && mv "$work/m$method.arc" "$work/$name"
  [ -f "$work/m$method.pak" ] && mv "$work/m$method.pak" "$work/$name"
  archive="$work/$name"
  env VENTIS_DRIVES="C=$work" "$expander" -t "C:\\$name" </dev/null || { echo "method $method: testing failed"; exit 1; }
  ours=$(best_of $rounds env VENTIS_DRIVES="C=$work" "$expander" -t "C:\\$name")
  printf 'method %2s: %s MiB in %.3f s: %.1f MiB/s' "$method" "$mib" "$ours" "$(echo "$mib / $ours" | bc -l)"
  if [ "$method" -le 9 ]; then
    nomarch -t "$archive" >/dev/null 2>&1 || { echo; echo "nomarch fails on method $method"; exit 1; }
    theirs=$(best_of $rounds nomarch -t "$archive")
    printf '; nomarch %.3f s; ratio %s' "$theirs" "$(ratio "$ours" "$theirs")"
  fi
  echo
done
