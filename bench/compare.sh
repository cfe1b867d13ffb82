#!/usr/bin/env bash
# The whole programs beside what a user would run instead, on a typical
# 4 KiB CONFIG.SYS in a tmpfs: svcexit, and one `csys set FILE
# QORNLS=DISABLE`, against `sed -i` making the byte-identical one-line edit,
# and against /bin/true, the floor of starting a process.  The four run
# interleaved: ROUNDS rounds of hyperfine, each timing every program RUNS
# times in a rotating order, the file restored (untimed) before each run.
# Peak memory comes from /usr/bin/time, interleaved the same way.  Prints
# the medians and their ratios.
#   bash bench/compare.sh [ROUNDS] [RUNS]
# SVCEXIT=path and CSYS=path measure other builds of the programs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
tools/deps.sh cmake make g++ libbenchmark-dev hyperfine time jq
rounds=${1:-10}
runs=${2:-50}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCSYS_BUILD_BENCH=ON \
  -DCSYS_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target svcexit csys_cmd csys_mkconfig >/dev/null
svcexit=${SVCEXIT:-$top/build-bench/svcexit}
csys=${CSYS:-$top/build-bench/csys}
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm=${TMPDIR:-/tmp}
work=$(mktemp -d "$shm/svcexit-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The same text for every editor: one SET QORNLS=ENABLE line in the middle.
mkdir "$work/drives" "$work/drives/c:"
build-bench/bench/csys_mkconfig 4096 >"$work/orig.sys"
printf 's/^SET QORNLS=.*$/SET QORNLS=DISABLE\r/\n' >"$work/edit.sed"
cat >"$work/restore" <<EOS
#!/bin/sh
cp "$work/orig.sys" "$work/drives/c:/CONFIG.SYS"
cp "$work/orig.sys" "$work/csys.sys"
cp "$work/orig.sys" "$work/sed.sys"
EOS
chmod +x "$work/restore"
export OS2_DRIVES="$work/drives" MRVSYSLEVELS='C:\OS2\INSTALL\SYSLEVEL.OS2'

names=(svcexit "csys set" "sed -i" /bin/true)
cmds=("$svcexit" "$csys set $work/csys.sys QORNLS=DISABLE" "sed -i -f $work/edit.sed $work/sed.sys"
  /bin/true)
n=${#names[@]}
sed_k=2 true_k=3

# Every editor makes the same change.
"$work/restore"
"$svcexit"
"$csys" set "$work/csys.sys" QORNLS=DISABLE
sed -i -f "$work/edit.sed" "$work/sed.sys"
if cmp -s "$work/orig.sys" "$work/sed.sys" || ! cmp -s "$work/drives/c:/CONFIG.SYS" "$work/sed.sys" ||
  ! cmp -s "$work/csys.sys" "$work/sed.sys"; then
  echo "compare: svcexit, csys and sed -i did not make the same edit" >&2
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
    # shellcheck disable=SC2086 # the command lines are split on purpose
    /usr/bin/time -f "%M" -o "$work/rss.$k.$r" ${cmds[k]}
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
printf '%-10s %10s %8s %8s %10s %10s\n' program "median ms" "x sed" "x true" "peak KiB" "- true"
for ((k = 0; k < n; k++)); do
  awk -v n="${names[k]}" -v t="${ms[$k]}" -v s="${ms[$sed_k]}" -v f="${ms[$true_k]}" -v m="${rss[$k]}" \
    -v mf="${rss[$true_k]}" 'BEGIN { printf "%-10s %10.3f %8.2f %8.2f %10d %+10d\n", n, t, t / s, t / f, m, m - mf }'
done
