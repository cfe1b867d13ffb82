#!/usr/bin/env bash
# The clean-up of killed runs' leftovers under a drive owner's listing attack: a drive of
# nobody's whose directory holds NAMES names made as the hidden names of CONFIG.SYS are
# (".CONFIG.SYS.XXXXXX"), second names of files, which no run removes, so every run pays to
# look at them.  Root runs svcexit and `csys set` RUNS times each, CONFIG.SYS put back (untimed)
# before each run; prints each run's wall time, which the drive's time (5 s) bounds, and
# whether the file was edited.  Needs root and the user nobody.  Below TMPDIR, else /tmp; a
# tmpfs there holds the most names.
#   bash bench/leftover_bench.sh [NAMES] [RUNS]     SVCEXIT=path CSYS=path measure another build
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
names=${1:-6000000}
runs=${2:-3}
[ "$(id -u)" = 0 ] || { echo "leftover_bench: needs root (the attacker is nobody)" >&2; exit 2; }

if [ -z "${SVCEXIT:-}" ] || [ -z "${CSYS:-}" ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DCSYS_BUILD_TESTS=OFF >/dev/null
  cmake --build build-bench -j "${CSYS_JOBS:-4}" --target csys_cmd svcexit >/dev/null
fi
svcexit=${SVCEXIT:-$top/build-bench/svcexit}
csys=${CSYS:-$top/build-bench/csys}
work=$(mktemp -d "${TMPDIR:-/tmp}/csys-leftover-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
drive="$work/c:"
mkdir "$drive"

# the names, as nobody makes them: pairs of names of one file each (a file system caps the
# names of one file), every name of the pattern
python3 - "$drive" "$names" <<'PY'
import os, sys
chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
drive, n = sys.argv[1], int(sys.argv[2])
def name(i):
    r = ""
    for _ in range(6):
        r += chars[i % 62]
        i //= 62
    return os.path.join(drive, ".CONFIG.SYS." + r)
for i in range(0, n, 2):
    first = name(i)
    os.close(os.open(first, os.O_CREAT | os.O_WRONLY, 0o644))
    if i + 1 < n:
        os.link(first, name(i + 1))
PY
chown -R nobody: "$drive"
cfg="$drive/CONFIG.SYS"
export OS2_DRIVES="$work" MRVSYSLEVELS='C:\OS2\INSTALL\SYSLEVEL.OS2'

run() { # label, command...
  local label=$1
  shift
  for ((i = 0; i < runs; i++)); do
    printf 'SET QORNLS=ENABLE\r\n\x1a' >"$cfg"
    chown nobody: "$cfg"
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    t1=$(date +%s.%N)
    local done=left
    grep -q 'QORNLS=DISABLE' "$cfg" && done=edited
    awk -v l="$label" -v n="$names" -v a="$t0" -v b="$t1" -v d="$done" \
      'BEGIN { printf "%-8s %d names: %.2f s, %s\n", l, n, b - a, d }'
  done
}
run svcexit "$svcexit"
run "csys set" "$csys" set 'C:\CONFIG.SYS' QORNLS=DISABLE
