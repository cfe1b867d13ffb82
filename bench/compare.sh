#!/usr/bin/env bash
# The whole programs beside what a user would run instead, on a typical
# 4 KiB CONFIG.SYS in a tmpfs: svcexit, and `csys set`, `csys path-add` and
# `csys line-add`, each against `sed -i` making the byte-identical edit, and
# against /bin/true, the floor of starting a process.  They all run
# interleaved: ROUNDS rounds of hyperfine, each timing every program RUNS
# times in a rotating order, the file restored (untimed) before each run.
# Peak memory comes from /usr/bin/time, interleaved the same way.  Prints
# the medians and their ratios.
# ("x sed" is each csys row against its own sed -i; svcexit's against sed set.)
# Then edits of many matches (rem, unrem, path-remove, line-add over up to
# 150,000 lines or 800,000 elements, near the 4 MiB limit) each beside its
# sed -i, the lookups at about 4 MiB beside grep and mawk, and the peak memory
# of the edits, list --all and svcexit beside the file's size.
#   bash bench/compare.sh [ROUNDS] [RUNS]          MANY_RUNS=20: runs of each many-matches pair
# SVCEXIT=path and CSYS=path measure other builds of the programs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
tools/deps.sh cmake make g++ libbenchmark-dev hyperfine time jq
rounds=${1:-10}
runs=${2:-50}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCSYS_BUILD_BENCH=ON \
  -DCSYS_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j "${CSYS_JOBS:-4}" --target svcexit csys_cmd csys_mkconfig >/dev/null
svcexit=${SVCEXIT:-$top/build-bench/svcexit}
csys=${CSYS:-$top/build-bench/csys}
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm=${TMPDIR:-/tmp}
work=$(mktemp -d "$shm/svcexit-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The same text for every editor: one SET QORNLS=ENABLE line in the middle,
# a LIBPATH near the start and BASEDEV lines down to the end.  Each csys
# edit has a sed -i beside it that makes the byte-identical edit: set
# changes the QORNLS line, path-add appends to LIBPATH (which ends with ';'),
# line-add puts a new BASEDEV line after the last one.
mkdir "$work/drives" "$work/drives/c:"
build-bench/bench/csys_mkconfig 4096 >"$work/orig.sys"
printf 's/^SET QORNLS=.*$/SET QORNLS=DISABLE\r/\n' >"$work/set.sed"
printf 's/^\\(LIBPATH=.*\\)\r$/\\1D:\\\\APP\\\\DLL;\r/\n' >"$work/path.sed"
last=$(grep -n '^BASEDEV=' "$work/orig.sys" | tail -1 | cut -d: -f1)
printf '%sa BASEDEV=DANIS506.ADD\r\n' "$last" >"$work/line.sed"
files=(csys.sys sed.sys path.sys sedpath.sys line.sys sedline.sys)
{
  echo '#!/bin/sh'
  echo "cp '$work/orig.sys' '$work/drives/c:/CONFIG.SYS'"
  for f in "${files[@]}"; do echo "cp '$work/orig.sys' '$work/$f'"; done
} >"$work/restore"
chmod +x "$work/restore"
export OS2_DRIVES="$work/drives" MRVSYSLEVELS='C:\OS2\INSTALL\SYSLEVEL.OS2'

# Each row, its command, and the row whose time it is held to ("x sed").
names=(svcexit "csys set" "sed set" "csys path-add" "sed path-add" "csys line-add" "sed line-add"
  /bin/true)
cmds=("$svcexit"
  "$csys set $work/csys.sys QORNLS=DISABLE" "sed -i -f $work/set.sed $work/sed.sys"
  "$csys path-add $work/path.sys LIBPATH 'D:\\APP\\DLL'" "sed -i -f $work/path.sed $work/sedpath.sys"
  "$csys line-add $work/line.sys BASEDEV=DANIS506.ADD" "sed -i -f $work/line.sed $work/sedline.sys"
  /bin/true)
ref=(2 2 2 4 4 6 6 7)
n=${#names[@]}
true_k=7

# Every editor makes the same change as the sed -i beside it.
"$work/restore"
for ((k = 0; k < n - 1; k++)); do
  eval "${cmds[k]}" # split as hyperfine splits them
done
same() { cmp -s "$work/$1" "$work/$2" && ! cmp -s "$work/orig.sys" "$work/$1"; }
if ! same sed.sys csys.sys || ! same sed.sys drives/c:/CONFIG.SYS || ! same sedpath.sys path.sys ||
  ! same sedline.sys line.sys; then
  echo "compare: csys, svcexit and sed -i did not make the same edits" >&2
  exit 1
fi

for ((r = 0; r < rounds; r++)); do
  args=()
  for ((i = 0; i < n; i++)); do
    k=$(((i + r) % n))
    args+=(-n "${names[k]}" "${cmds[k]}")
  done
  hyperfine -N --style none --warmup 3 --runs "$runs" --prepare "$work/restore" \
    --export-json "$work/round$r.json" "${args[@]}" >/dev/null 2>&1
done

# Peak resident set of each, in KiB.
for ((r = 0; r < rounds; r++)); do
  for ((i = 0; i < n; i++)); do
    k=$(((i + r) % n))
    "$work/restore"
    eval "/usr/bin/time -f %M -o '$work/rss.$k.$r' ${cmds[k]}"
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
declare -A ms rss
for ((k = 0; k < n; k++)); do
  ms[$k]=$(jq -r --arg c "${names[k]}" '.results[] | select(.command == $c) | .times[]' \
    "$work"/round*.json | median | awk '{ printf "%.4f", $1 * 1000 }')
  rss[$k]=$(cat "$work"/rss.$k.* | median)
done

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(nproc) cores, $(uname -sr)"
echo "file: $(stat -c %s "$work/orig.sys") bytes in $(df --output=fstype "$work" | tail -1);" \
  "$rounds rounds x $runs runs of each, interleaved"
echo
printf '%-14s %10s %8s %8s %10s %10s\n' program "median ms" "x sed" "x true" "peak KiB" "- true"
for ((k = 0; k < n; k++)); do
  awk -v n="${names[k]}" -v t="${ms[$k]}" -v s="${ms[${ref[k]}]}" -v f="${ms[$true_k]}" -v m="${rss[$k]}" \
    -v mf="${rss[$true_k]}" 'BEGIN { printf "%-14s %10.3f %8.2f %8.2f %10d %+10d\n", n, t, t / s, t / f, m, m - mf }'
done


# Many matches, up to the size limit: each csys edit beside the sed -i that makes the byte-
# identical edit, on texts of N DEVICE lines (of N REM DEVICE lines for unrem) and of one SET
# PATH of N equal elements and one other, the largest near 4 MiB (rem's result included); then
# the peak memory of the edits, list --all and svcexit beside the file's size.  MANY_RUNS runs
# of each pair, interleaved by hyperfine, the files restored before each run.
many_runs=${MANY_RUNS:-20}
gen() { # gen KIND N: the text
  awk -v kind="$1" -v n="$2" 'BEGIN {
    printf "LIBPATH=.;C:\\OS2\\DLL;\r\n"
    if (kind == "path") { printf "SET PATH="; for (i = 0; i < n; i++) printf "C:\\A;"; printf "C:\\B\r\n" }
    else if (kind == "set") { for (i = 0; i < n; i++) printf "SET A%d=%d\r\n", i, i % 10 }
    else for (i = 0; i < n; i++) printf "%sDEVICE=C:\\OS2\\COM.SYS\r\n", kind == "rem" ? "REM " : ""
    printf "SET QORNLS=ENABLE\r\n\x1a" }'
}
printf 's/^DEVICE=/REM DEVICE=/\n' >"$work/rem.sed"
printf 's/^REM DEVICE=/DEVICE=/\n' >"$work/unrem.sed"
printf '/^SET PATH=/s/C:\\\\A;//g\n' >"$work/pathrm.sed"
printf '/^SET QORNLS=/i DEVICE=C:\\\\OS2\\\\NEW.SYS\r\n' >"$work/lineadd.sed"
# name, kind, lines or elements, csys's arguments after FILE, sed's script
many=(
  "rem|dev|30000|rem|rem.sed" "rem|dev|100000|rem|rem.sed" "rem|dev|150000|rem|rem.sed"
  "unrem|rem|30000|unrem|unrem.sed" "unrem|rem|100000|unrem|unrem.sed"
  "unrem|rem|150000|unrem|unrem.sed"
  "path-remove|path|30000|path-remove|pathrm.sed" "path-remove|path|800000|path-remove|pathrm.sed"
  "line-add|dev|10000|line-add|lineadd.sed" "line-add|dev|150000|line-add|lineadd.sed"
)
echo
printf '%-12s %8s %9s %10s %10s %7s\n' "many" N "MB" "csys ms" "sed ms" "x sed"
for row in "${many[@]}"; do
  IFS='|' read -r name kind count sub script <<<"$row"
  case $sub in
    rem | unrem) args=(DEVICE) ;;
    path-remove) args=(PATH 'C:\A') ;;
    line-add) args=('DEVICE=C:\OS2\NEW.SYS') ;;
  esac
  gen "$kind" "$count" >"$work/many.orig"
  printf '#!/bin/sh\ncp %s %s\ncp %s %s\n' "$work/many.orig" "$work/many.csys" "$work/many.orig" \
    "$work/many.sed" >"$work/many.restore"
  chmod +x "$work/many.restore"
  "$work/many.restore"
  "$csys" "$sub" "$work/many.csys" "${args[@]}"
  sed -i -f "$work/$script" "$work/many.sed"
  if ! cmp -s "$work/many.csys" "$work/many.sed" || cmp -s "$work/many.orig" "$work/many.csys"; then
    echo "compare: csys $sub and sed -i did not make the same edit ($count)" >&2
    exit 1
  fi
  cq=$(printf '%q ' "$csys" "$sub" "$work/many.csys" "${args[@]}")
  hyperfine -N --style none --warmup 2 --runs "$many_runs" --prepare "$work/many.restore" \
    --export-json "$work/many.json" -n csys "$cq" -n sed "sed -i -f $work/$script $work/many.sed" \
    >/dev/null 2>&1
  tc=$(jq -r '.results[] | select(.command == "csys") | .median' "$work/many.json")
  ts=$(jq -r '.results[] | select(.command == "sed") | .median' "$work/many.json")
  awk -v n="$name" -v c="$count" -v b="$(stat -c %s "$work/many.orig")" -v tc="$tc" -v ts="$ts" \
    'BEGIN { printf "%-12s %8d %9.2f %10.2f %10.2f %7.2f\n", n, c, b / 1e6, tc * 1000, ts * 1000, tc / ts }'
done

# The lookups near the size limit: get of one SET name beside grep finding its line, list and
# list --all beside mawk reading every line, on the generated text four times over (one marker,
# at its end), about 4 MiB: the medians of MANY_RUNS runs, interleaved by hyperfine.
for ((i = 0; i < 4; i++)); do build-bench/bench/csys_mkconfig 1040000 | tr -d '\032'; done \
  >"$work/look.sys"
printf '\032' >>"$work/look.sys"
looks=("get|$csys get $work/look.sys QORNLS|grep|grep ^SET\ QORNLS= $work/look.sys"
  "list|$csys list $work/look.sys|mawk|mawk {n++} $work/look.sys"
  "list --all|$csys list --all $work/look.sys|mawk|mawk {n++} $work/look.sys")
echo
printf '%-17s %9s %10s %10s %7s\n' "lookup" "MB" "csys ms" "floor ms" "x floor"
for row in "${looks[@]}"; do
  IFS='|' read -r name cmd floorname floorcmd <<<"$row"
  hyperfine -N --style none --output=null --warmup 3 --runs "$many_runs" \
    --export-json "$work/look.json" -n csys "$cmd" -n floor "$floorcmd" >/dev/null 2>&1
  tc=$(jq -r '.results[] | select(.command == "csys") | .median' "$work/look.json")
  tf=$(jq -r '.results[] | select(.command == "floor") | .median' "$work/look.json")
  awk -v n="$name ($floorname)" -v b="$(stat -c %s "$work/look.sys")" -v tc="$tc" -v tf="$tf" \
    'BEGIN { printf "%-17s %9.2f %10.2f %10.2f %7.2f\n", n, b / 1e6, tc * 1000, tf * 1000, tc / tf }'
done

# Peak memory against the file's size: the edits (set and unset of the last statement, rem
# of every DEVICE line or of one SET statement), list --all, svcexit, and the floor.
echo
printf '%-22s %9s %10s %8s\n' "peak memory" "MB" "peak KiB" "x file"
floor=$(/usr/bin/time -f %M /bin/true 2>&1)
mkdir -p "$work/mem.drives/c:"
for row in "dev|150000|DEVICE" "set|280000|SET QORNLS"; do
  IFS='|' read -r kind count selector <<<"$row"
  gen "$kind" "$count" >"$work/mem.orig"
  cb=$(stat -c %s "$work/mem.orig")
  for what in set unset rem list svcexit; do
    cp "$work/mem.orig" "$work/mem.sys"
    cp "$work/mem.orig" "$work/mem.drives/c:/CONFIG.SYS"
    case $what in
      set) cmd=("$csys" set "$work/mem.sys" QORNLS=DISABLE) ;;
      unset) cmd=("$csys" unset "$work/mem.sys" QORNLS) ;;
      rem) cmd=("$csys" rem "$work/mem.sys" "$selector") ;;
      list) cmd=("$csys" list --all "$work/mem.sys") ;;
      svcexit) cmd=(env OS2_DRIVES="$work/mem.drives" 'MRVSYSLEVELS=C:\OS2\INSTALL\SYSLEVEL.OS2'
        "$svcexit") ;;
    esac
    kib=$(/usr/bin/time -f %M "${cmd[@]}" 2>&1 >/dev/null)
    if [ "$what" != list ] && cmp -s "$work/mem.orig" "$work/mem.sys" &&
      cmp -s "$work/mem.orig" "$work/mem.drives/c:/CONFIG.SYS"; then
      echo "compare: $what changed nothing ($kind $count)" >&2
      exit 1
    fi
    awk -v n="$what ($kind $count)" -v b="$cb" -v k="$kib" -v f="$floor" \
      'BEGIN { printf "%-22s %9.2f %10d %8.2f\n", n, b / 1e6, k, (k - f) * 1024 / b }'
  done
done
echo "(x file: the peak less that of /bin/true, $floor KiB, over the file's size)"
