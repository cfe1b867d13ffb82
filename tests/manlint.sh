#!/bin/sh
# manlint.sh PAGE...: each man page renders without a style warning from
# mandoc, without a warning from groff, and without one from man as lintian
# runs it (man --warnings, 80 and 120 columns).  Skipped (77) without them,
# or a failure where CSYS_TEST_STRICT is set.
for tool in mandoc groff man; do
  command -v $tool >/dev/null && continue
  [ -z "${CSYS_TEST_STRICT:-}" ] || { echo "missing here (CSYS_TEST_STRICT): $tool"; exit 1; }
  echo "skipped: $tool is not installed"
  exit 77
done
status=0
for page in "$@"; do
  out=$(mandoc -T lint -W style "$page" 2>&1; groff -ww -man -Tutf8 -z "$page" 2>&1)
  for width in 80 120; do
    out=$out$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=$width man --warnings -E UTF-8 -l -Tutf8 -Z \
      "$page" 2>&1 >/dev/null)
  done
  if [ -n "$out" ]; then
    printf '%s\n' "$out"
    status=1
  fi
done
exit $status
