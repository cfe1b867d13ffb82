#!/bin/sh
# manlint.sh PAGE...: each man page renders without a style warning from
# mandoc and without a warning from groff.  Skipped (77) without them.
for tool in mandoc groff; do
  command -v $tool >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
status=0
for page in "$@"; do
  out=$(mandoc -T lint -W style "$page" 2>&1; groff -ww -man -Tutf8 -z "$page" 2>&1)
  if [ -n "$out" ]; then
    printf '%s\n' "$out"
    status=1
  fi
done
exit $status
