#!/bin/sh
# Decoding ISH text: a file of SIZE_MIB random bytes encoded in each of the
# four modes (CR LF lines, as on DOS), best of 3 runs each, as MiB/s of
# decoded data, two ways: the decoder alone (the reader through the host
# layer into a sink that only checks), and the ISH program writing the file
# (ISH FILE /m DEST\, as koldar runs it). The floor is base64 -d of the same
# bytes, a simpler text codec, into /dev/null and into a file beside; each
# ratio is ISH time / base64 time of the same kind.
#
# usage: bench/ish_decode.sh [BUILD_DIR] [SIZE_MIB]
#   BUILD_DIR defaults to build (use a release build); SIZE_MIB to 50.
#   The work directory is $TMPDIR (or /tmp); it needs about 8 x SIZE_MIB.
set -eu
. "$(dirname "$0")/timing.sh"
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
size_mib=${2:-50}
bench=$build/bin/ish_decode_bench
[ -x "$bench" ] || { echo "ish_decode: $bench not built" >&2; exit 1; }
command -v base64 >/dev/null || { echo "ish_decode: needs base64" >&2; exit 1; }
rounds=3

work=$(mktemp -d "${TMPDIR:-/tmp}/ish_decode.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
head -c $((size_mib * 1048576)) /dev/urandom > "$work/data.bin"
base64 "$work/data.bin" > "$work/data.b64"

ish=$build/libexec/ventis/ISH
[ -x "$ish" ] || { echo "ish_decode: $ish not built" >&2; exit 1; }
to_file() { "$@" > "$work/out.bin"; }

t_base64=$(best_of $rounds base64 -d "$work/data.b64")
t_base64_file=$(best_of $rounds to_file base64 -d "$work/data.b64")
printf 'base64 -d:       %6.3f s  %7.1f MiB/s;  into a file: %6.3f s  %7.1f MiB/s\n' "$t_base64" \
  "$(echo "$size_mib / $t_base64" | bc -l)" "$t_base64_file" "$(echo "$size_mib / $t_base64_file" | bc -l)"
for mode in jis7 jis8 shift_jis non-kana; do
  name=$(echo "$mode" | cut -c1-4 | tr -d _-)
  file=$work/$name.ish
  expected=$("$bench" encode "$mode" "$work/data.bin" "$file")
  got=$("$bench" decode "$file")
  [ "$got" = "$expected" ] || { echo "ish_decode: $mode decoded to $got, not $expected" >&2; exit 1; }
  t=$(best_of $rounds "$bench" decode "$file")
  printf '%-10s decoder: %6.3f s  %7.1f MiB/s  ratio to base64 -d: %s\n' "$mode" "$t" \
    "$(echo "$size_mib / $t" | bc -l)" "$(ratio "$t" "$t_base64")"
  run_ish() {
    rm -rf "$work/out"
    VENTIS_DRIVES="C=$work" "$ish" "C:\\$name.ISH" /m 'C:\OUT\' < /dev/null
  }
  t=$(best_of $rounds run_ish)
  cmp -s "$work/out/bench.bin" "$work/data.bin" || { echo "ish_decode: ISH wrote another file" >&2; exit 1; }
  printf '%-10s ISH:     %6.3f s  %7.1f MiB/s  ratio to base64 -d into a file: %s\n' "$mode" "$t" \
    "$(echo "$size_mib / $t" | bc -l)" "$(ratio "$t" "$t_base64_file")"
done
