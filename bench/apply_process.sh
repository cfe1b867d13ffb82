#!/usr/bin/env bash
# The installer's run of bench/apply_bench.cpp as whole processes of the
# real csys program: on the generated 64 KiB CONFIG.SYS in a directory on
# disk (below TMPDIR, else /tmp, so that the writer's flushes reach a disk),
# one `set`, `apply` of the same script of 100 edits of every kind, with and
# without --undo-file, and `undo` of their record, each run RUNS times by
# hyperfine, ROUNDS rounds in turn, the file put back (untimed) before each
# run (and the record, which a run would append to, removed).  Prints
# each run's median wall time and its ratio to the median of
# `set`, and the processor time (user + system) of each.
#   bash bench/apply_process.sh [ROUNDS] [RUNS]      CSYS=path measures another build
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
tools/deps.sh cmake make g++ libbenchmark-dev hyperfine jq
rounds=${1:-3}
runs=${2:-30}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DCSYS_BUILD_BENCH=ON \
  -DCSYS_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j "${CSYS_JOBS:-4}" --target csys_cmd csys_mkconfig >/dev/null
csys=${CSYS:-$top/build-bench/csys}
work=$(mktemp -d "${TMPDIR:-/tmp}/csys-apply-process.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The script of apply_bench.cpp: 100 edits, ten of each kind in turn.
{
  echo '# 100 edits'
  for ((i = 0; i < 100; i++)); do
    n=$((i / 10))
    case $((i % 10)) in
    0 | 1) echo "set XYZ${n}_HOME=C:\\XYZ\\$n" ;;
    2) echo "path-add LIBPATH C:\\XYZ$n\\DLL" ;;
    3) echo "path-add PATH \"C:\\Program Files\\XYZ$n\"" ;;
    4) echo "help-add C:\\XYZ$n\\HELP" ;;
    5) echo "line-add BASEDEV=XYZ$n.ADD /A:0" ;;
    6) echo "rem BASEDEV=XYZ$n.ADD" ;;
    7) echo "unrem BASEDEV=XYZ$n.ADD" ;;
    8) echo "path-remove LIBPATH C:\\XYZ$n\\DLL" ;;
    *) echo "unset XYZ${n}_HOME" ;;
    esac
  done
} >"$work/install.csys"
build-bench/bench/csys_mkconfig 65536 >"$work/pristine.sys"
cp "$work/pristine.sys" "$work/CONFIG.SYS"
"$csys" apply --undo-file="$work/undo.json" "$work/CONFIG.SYS" "$work/install.csys"
cp "$work/CONFIG.SYS" "$work/applied.sys"
cp "$work/undo.json" "$work/record.json"
"$csys" undo "$work/CONFIG.SYS" "$work/record.json"
if ! cmp -s "$work/CONFIG.SYS" "$work/pristine.sys"; then
  echo "apply_process: undo did not give the file back" >&2
  exit 1
fi

names=(set apply "apply --undo-file" undo)
cmds=("$csys set $work/CONFIG.SYS NEWVAR=C:\\XYZ"
  "$csys apply $work/CONFIG.SYS $work/install.csys"
  "$csys apply --undo-file=$work/undo.json $work/CONFIG.SYS $work/install.csys"
  "$csys undo $work/CONFIG.SYS $work/record.json")
prepare=("cp $work/pristine.sys $work/CONFIG.SYS" "cp $work/pristine.sys $work/CONFIG.SYS"
  "sh -c \"cp $work/pristine.sys $work/CONFIG.SYS && rm -f $work/undo.json\"" "cp $work/applied.sys $work/CONFIG.SYS")
n=${#names[@]}
for ((r = 0; r < rounds; r++)); do
  for ((k = 0; k < n; k++)); do
    hyperfine -N --style none --warmup 3 --runs "$runs" --prepare "${prepare[k]}" \
      --export-json "$work/r$r-$k.json" "${cmds[k]}" >/dev/null
  done
done

# The medians over all rounds' runs: wall time, and user + system time.
stat() { # stat K FIELD: the median of FIELD over every run of row K
  jq -s "[.[].results[0].$2] | add | sort | .[length / 2 | floor]" \
    "$work"/r*-"$1".json
}
printf '%-20s %12s %10s %14s\n' run "wall (ms)" "x set" "user+sys (ms)"
set_ms=$(jq -n "$(stat 0 times) * 1000")
for ((k = 0; k < n; k++)); do
  wall=$(jq -n "$(stat "$k" times) * 1000")
  cpu=$(jq -s '[.[].results[0] | .user + .system] | sort | .[length / 2 | floor] * 1000' \
    "$work"/r*-"$k".json)
  printf '%-20s %12.3f %10.2f %14.3f\n' "${names[k]}" "$wall" \
    "$(jq -n "$wall / $set_ms")" "$cpu"
done
