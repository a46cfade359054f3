#!/usr/bin/env bash
# Renders every manual page given with groff's man macros and all warnings
# on; any warning, or a page that does not render, fails.
set -uo pipefail
if ! command -v groff >/dev/null; then
  echo "groff not found: the manual pages are not checked (Debian package groff)"
  exit 77
fi
failed=0
for page in "$@"; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  rc=$?
  if [[ $rc -ne 0 || -n "$warnings" ]]; then
    echo "$page:"
    echo "$warnings"
    failed=1
  fi
done
exit $failed
