#!/bin/sh
# manlint.sh PAGE...: each man page renders without a style warning from
# mandoc and without a warning from groff.  Skipped (77) without them, or a
# failure where CSYS_TEST_STRICT is set.
for tool in mandoc groff; do
  command -v $tool >/dev/null && continue
  [ -z "${CSYS_TEST_STRICT:-}" ] || { echo "missing here (CSYS_TEST_STRICT): $tool"; exit 1; }
  echo "skipped: $tool is not installed"
  exit 77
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
