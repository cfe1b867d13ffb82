#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (the fuzz preset, into build-fuzz/)
# and runs each for a bounded time (FUZZ_SECONDS, 60 by default) on a copy
# of its seed corpus, as many at once as CSYS_JOBS allows (each target is one
# process on one core).  Any finding fails; the input that caused it is left
# in build-fuzz/findings/ to be added to fuzz/corpus/<target>/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
tools/deps.sh cmake make clang libclang-rt-14-dev
seconds=${FUZZ_SECONDS:-60}
jobs=${CSYS_JOBS:-$(nproc)}

cmake --preset fuzz --fresh
cmake --build --preset fuzz -j "$jobs"

# run TARGET: one target for its time; its status is left in build-fuzz/fuzz_TARGET.rc.
run() {
  local target=$1 work=build-fuzz/corpus/$1 rc=0
  mkdir -p "$work"
  cp fuzz/corpus/$target/* "$work/"
  build-fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/findings/$target-" "$work" >"build-fuzz/fuzz_$target.log" 2>&1 || rc=$?
  echo "$rc" >"build-fuzz/fuzz_$target.rc"
}
export -f run
export seconds

mkdir -p build-fuzz/findings
targets=()
for source in fuzz/fuzz_*.cpp; do # one target a file, as fuzz/CMakeLists.txt has them
  target=$(basename "$source" .cpp)
  targets+=("${target#fuzz_}")
  rm -f "build-fuzz/fuzz_${target#fuzz_}.rc"
done
echo "fuzz: ${#targets[@]} targets for ${seconds}s each, $jobs at once"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run "$1"' run {}

status=0
for target in "${targets[@]}"; do
  if [ "$(cat "build-fuzz/fuzz_$target.rc" 2>/dev/null)" != 0 ]; then
    tail -n 40 "build-fuzz/fuzz_$target.log" >&2
    echo "fuzz_$target: finding, see build-fuzz/findings/" >&2
    status=1
  else
    echo "== fuzz_$target: $(grep -E '^stat::number_of_executed_units' "build-fuzz/fuzz_$target.log" || echo done)"
  fi
done
exit $status
