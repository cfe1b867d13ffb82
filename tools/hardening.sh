#!/usr/bin/env bash
# hardening.sh FILE...: hardening-check (devscripts) on the files, every
# check on.  One exception, said when made: the control-flow line (CET:
# IBT and SHSTK) is left out where the machine is no x86-64 or where the C
# library's own start files (Scrt1.o, crti.o, crtn.o) carry no CET
# marking, since the linker then marks no program or library, whatever
# its own objects hold (they are built with -fcf-protection; the stages
# check their marking themselves).  Exits with hardening-check's status.
set -euo pipefail
options=()
if [ "$(uname -m)" != x86_64 ]; then
  options=(--nocfprotection)
  echo "hardening: not x86-64: no CET, the control-flow line is left out"
else
  for f in Scrt1.o crti.o crtn.o; do
    path=$(cc -print-file-name=$f)
    if ! readelf -n "$path" 2>/dev/null | grep -q 'x86 feature: IBT, SHSTK'; then
      options=(--nocfprotection)
      echo "hardening: the C library's $path carries no CET marking: the control-flow line is left out"
      break
    fi
  done
fi
exec hardening-check "${options[@]}" "$@"
