#!/bin/sh
# The cost of running an MS-DOS program through DOSBox: a .COM that exits
# at once, started (1) by the runner itself and (2) by koldar as five
# [exec] programs, against the same starts of a host program (a shell
# script named .COM, which the starter runs directly); and (3) the cost of
# the sandbox, the runner inside bwrap against the runner without it
# (VENTIS_DOSRUN_SANDBOX=none), which must stay within 0.1 s a program.
# Prints seconds per program and the overheads per program (best of
# several runs).
# Usage: bench/dosrun.sh [BUILD_DIR]
set -eu
. "$(dirname "$0")/timing.sh"
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
dosrun=$build/libexec/ventis/dosrun
koldar=$build/bin/koldar
[ -x "$dosrun" ] && [ -x "$koldar" ] || { echo "dosrun bench: build first ($build)" >&2; exit 1; }
command -v dosbox >/dev/null || { echo "dosrun bench: needs dosbox (Debian package dosbox)" >&2; exit 1; }
command -v bwrap >/dev/null || { echo "dosrun bench: needs bwrap (Debian package bubblewrap)" >&2; exit 1; }
rounds=5
programs=5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/c/dos" "$work/c/host" "$work/d"
# mov ax,4C00h; int 21h
printf '\270\000\114\315\041' > "$work/c/exit.com"
printf '#!/bin/sh\nexit 0\n' > "$work/c/true.com"
chmod +x "$work/c/true.com"
for n in $(seq 1 $programs); do
  cp "$work/c/exit.com" "$work/c/dos/prog$n.com"
  cp "$work/c/true.com" "$work/c/host/prog$n.com"
done
printf '[exec]\nPROG*.COM\n' > "$work/c/ventis.ini"
export VENTIS_DRIVES="C=$work/c;D=$work/d"
unset VENTIS_DOSRUN VENTIS_DOSRUN_TIMEOUT VENTIS_DOSRUN_SANDBOX

run_dosrun() { (cd "$work/c" && "$dosrun" 'C:\' "$work/c/exit.com"); }
run_unconfined() { (cd "$work/c" && VENTIS_DOSRUN_SANDBOX=none "$dosrun" 'C:\' "$work/c/exit.com"); }
run_host() { (cd "$work/c" && "$work/c/true.com"); }
run_koldar() { (cd "$work/c" && "$koldar" /NOQUIET "C:\\$1" 'D:\OUT' < /dev/null); }

run_dosrun > /dev/null || { echo "dosrun bench: the runner failed" >&2; exit 1; }
best_dosrun=$(best_of $rounds run_dosrun)
best_unconfined=$(best_of $rounds run_unconfined)
best_host=$(best_of $rounds run_host)
best_kdos=$(best_of $rounds run_koldar DOS)
best_khost=$(best_of $rounds run_koldar HOST)
printf 'runner, one .COM that exits at once: %.3f s; a host program: %.4f s\n' "$best_dosrun" "$best_host"
printf 'runner overhead per program: %.3f s (best of %d)\n' "$(echo "$best_dosrun - $best_host" | bc -l)" $rounds
sandbox=$(echo "$best_dosrun - $best_unconfined" | bc -l)
printf 'sandbox: %.3f s inside bwrap, %.3f s without (ratio %s); it adds %.3f s per program (limit 0.1 s): %s\n' \
  "$best_dosrun" "$best_unconfined" "$(ratio "$best_dosrun" "$best_unconfined")" "$sandbox" "$([ "$(echo "$sandbox <= 0.1" | bc -l)" = 1 ] && echo within || echo OVER)"
printf 'koldar, %d [exec] programs: MS-DOS %.3f s, host %.3f s\n' $programs "$best_kdos" "$best_khost"
printf 'koldar overhead per MS-DOS program: %.3f s; ratio MS-DOS/host run: %s\n' \
  "$(echo "($best_kdos - $best_khost) / $programs" | bc -l)" "$(ratio "$best_kdos" "$best_khost")"
