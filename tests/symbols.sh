#!/bin/sh
# symbols.sh LIBRARY: every global symbol the engine's library defines
# begins with Csys (a name of csys.h) or Csys_ (the engine's own, hidden),
# and a shared library exports only names of csys.h (Csys and a capital).
# Skipped (77) without nm, or a failure where CSYS_TEST_STRICT is set.
if ! command -v nm >/dev/null; then
  [ -z "${CSYS_TEST_STRICT:-}" ] || { echo "missing here (CSYS_TEST_STRICT): nm (binutils)"; exit 1; }
  echo "skipped: nm is not installed"
  exit 77
fi
lib=$1
status=0
defined=$(nm --defined-only -g "$lib" | awk 'NF == 3 {print $3}' | sort -u)
bad=$(printf '%s\n' "$defined" | grep -v '^Csys' | grep -v '^$')
if [ -n "$bad" ]; then
  echo "$lib defines names without the prefix Csys:"
  printf '%s\n' "$bad" | sed 's/^/  /'
  status=1
fi
case $lib in
  *.so*)
    bad=$(nm -D --defined-only "$lib" | awk 'NF == 3 {print $3}' | grep -v '^Csys[A-Z]')
    if [ -n "$bad" ]; then
      echo "$lib exports names that are not csys.h's:"
      printf '%s\n' "$bad" | sed 's/^/  /'
      status=1
    fi ;;
esac
exit $status
