#!/usr/bin/env bash
# check-examples.sh FILE...: the command lines of the examples, as a user
# copies them into a POSIX shell, keep their DOS backslashes. A command line
# is a line of a manual page's .EX block, or a "$ " line of a markdown code
# block, whose program (after any VAR=value words) is one of ours; every
# backslash in it must stand inside single quotes or be doubled.
set -uo pipefail
programs=" koldar unsfx dosdir LHA LHARC PKUNZIP PKUNPAK PKXARC ISH "
failed=0
for file in "$@"; do
  if [[ $file == *.md ]]; then
    lines=$(awk '/^```/ { block = !block; next } block && /^\$ / { print FNR ":" substr($0, 3) }' "$file")
    backslash='\'
  else
    lines=$(awk '/^\.EX/ { block = 1; next } /^\.EE/ { block = 0 } block { print FNR ":" $0 }' "$file")
    backslash='\e'
  fi
  while IFS= read -r numbered; do
    [[ -n $numbered ]] || continue
    line=${numbered#*:}
    # The words before the program: VAR=value, the value perhaps quoted.
    rest=$(sed -E "s/^([A-Za-z_][A-Za-z_0-9]*=('[^']*'|[^ ']*) +)*//" <<<"$line")
    program=${rest%% *}
    [[ $programs == *" $program "* ]] || continue
    bare=$(sed -E "s/'[^']*'//g" <<<"$rest")
    bare=${bare//"$backslash$backslash"/}
    if [[ $bare == *"$backslash"* ]]; then
      echo "$file:${numbered%%:*}: a backslash a shell would take: $line"
      failed=1
    fi
  done <<<"$lines"
done
exit $failed
