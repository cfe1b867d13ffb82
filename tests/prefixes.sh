#!/bin/sh
# prefixes.sh LIBRARY REGEX: every global name the static library defines
# begins as REGEX says (its layer's prefixes), its C++ names demangled;
# the toolchain's own (__odr_asan.NAME of a sanitized build) aside.
# Skipped (77) without nm, or a failure where CSYS_TEST_STRICT is set.
if ! command -v nm >/dev/null; then
  [ -z "${CSYS_TEST_STRICT:-}" ] || { echo "missing here (CSYS_TEST_STRICT): nm (binutils)"; exit 1; }
  echo "skipped: nm is not installed"
  exit 77
fi
lib=$1
prefixes=$2
defined=$(nm --defined-only -g -C "$lib" | awk 'NF >= 3 && $2 ~ /^[A-Z]$/ {print $3}' | sort -u)
bad=$(printf '%s\n' "$defined" | grep -Ev "^($prefixes)" | grep -v '^__' | grep -v '^$')
if [ -n "$bad" ]; then
  echo "$lib defines names without a prefix of its layer ($prefixes):"
  printf '%s\n' "$bad" | sed 's/^/  /'
  exit 1
fi
exit 0
