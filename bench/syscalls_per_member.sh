#!/bin/sh
# Counts the system calls of koldar (strace -c -f) expanding ZIP archives of
# small members with our own PKUNZIP inside its process, and prints them per
# member: over a tree of archives of 50 members, the cost of one member more
# (the difference against archives of one member: what is paid per member
# alone, aim <= 6: create, write, stamp, name, close), and the cost of one
# archive of one member more (the difference between trees of N and 2N such
# archives: what the walk, the driver and the expander pay per archive).
# The calls are listed by name.
# usage: bench/syscalls_per_member.sh [BUILD_DIR] [ARCHIVES]
#   BUILD_DIR defaults to build; ARCHIVES (of each kind) to 200.
set -eu
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
archives=${2:-200}  # at most 500
members=50
for tool in strace python3; do
  command -v $tool >/dev/null || { echo "syscalls_per_member: needs $tool" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/syscalls.XXXXXX")
counts=$(mktemp -d "${TMPDIR:-/tmp}/syscalls-counts.XXXXXX")
trap 'rm -rf "$work" "$counts"' EXIT INT TERM
python3 - "$work" "$archives" "$members" <<'EOF'
import os, sys, zipfile
work, archives, members = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for kind, count, total in (('many', members, archives), ('one', 1, archives), ('two', 1, 2 * archives)):
    for a in range(total):
        d = '%s/%s' % (work, kind)
        os.makedirs(d, exist_ok=True)
        with zipfile.ZipFile('%s/a%04d.zip' % (d, a), 'w', zipfile.ZIP_DEFLATED) as z:
            for m in range(count):
                z.writestr(zipfile.ZipInfo('a%03dm%02d.txt' % (a, m), (2001, 2, 3, 4, 5, 6)),
                           ('member %d of archive %d, a line of text\r\n' % (m, a)) * 8)
EOF
# count KIND: the strace summary of one koldar run over that tree.
count() {
  rm -rf "$work/out"
  sleep 3  # the target's drive past the racy window again
  VENTIS_DRIVES="C=$work/$1;D=$work" strace -f -c -o "$counts/$1.strace" \
    "$build/bin/koldar" /NOQUIET 'C:\' 'D:\OUT' </dev/null >/dev/null 2>&1 || true
}
total() { awk '$NF == "total" { print $4 }' "$1"; }
calls() { awk -v c="$2" '$NF == c { print $4 }' "$1"; }

count many
made=$(find "$work/out" -type f | wc -l)
count one
count two
many=$(total "$counts/many.strace")
one=$(total "$counts/one.strace")
two=$(total "$counts/two.strace")
echo "archives: $archives of $members members ($made files made), $archives and $((2 * archives)) of one"
printf 'system calls per member, archives of %d:       %.2f\n' $members "$(echo "$many / ($archives * $members)" | bc -l)"
printf 'system calls per member more (aim <= 6):        %.2f\n' \
  "$(echo "($many - $one) / ($archives * ($members - 1))" | bc -l)"
printf 'system calls per archive of one member more:    %.2f\n' "$(echo "($two - $one) / $archives" | bc -l)"
for call in openat openat2 linkat write utimensat close newfstatat statfs read lseek ioctl getdents64; do
  a=$(calls "$counts/many.strace" $call); b=$(calls "$counts/one.strace" $call); c=$(calls "$counts/two.strace" $call)
  printf '  %-10s %6.2f per member more, %6.2f per archive more\n' $call \
    "$(echo "(${a:-0} - ${b:-0}) / ($archives * ($members - 1))" | bc -l)" "$(echo "(${c:-0} - ${b:-0}) / $archives" | bc -l)"
done
