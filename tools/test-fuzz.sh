#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (the fuzz preset, into build-fuzz/)
# and runs each for a bounded time (FUZZ_SECONDS, 60 by default) on a copy
# of its seed corpus.  Any finding fails; the input that caused it is left
# in build-fuzz/findings/ to be added to fuzz/corpus/<target>/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
tools/deps.sh cmake make clang libclang-rt-14-dev
seconds=${FUZZ_SECONDS:-60}

cmake --preset fuzz
cmake --build --preset fuzz -j "${CSYS_JOBS:-$(nproc)}"

mkdir -p build-fuzz/findings
status=0
for source in fuzz/fuzz_*.cpp; do # one target a file, as fuzz/CMakeLists.txt has them
  target=$(basename "$source" .cpp)
  target=${target#fuzz_}
  work=build-fuzz/corpus/$target
  mkdir -p "$work"
  cp fuzz/corpus/$target/* "$work/"
  echo "== fuzz_$target for ${seconds}s"
  if ! build-fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/findings/$target-" "$work" 2>"build-fuzz/fuzz_$target.log"; then
    tail -n 40 "build-fuzz/fuzz_$target.log" >&2
    echo "fuzz_$target: finding, see build-fuzz/findings/" >&2
    status=1
  else
    grep -E "^stat::number_of_executed_units|^Done" "build-fuzz/fuzz_$target.log" || true
  fi
done
exit $status
