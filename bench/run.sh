#!/usr/bin/env bash
# Builds and runs the engine benchmarks, their repetitions interleaved at
# random, and prints each operation's median time, its ratios to the floors
# measured in the same run, and its growth from 2 KiB to 1 MiB.
#   bash bench/run.sh [REPETITIONS] [MIN_TIME_SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
tools/deps.sh cmake make g++ libbenchmark-dev python3
reps=${1:-10}
min_time=${2:-0.1}
out=build-bench/engine.json

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCSYS_BUILD_BENCH=ON \
  -DCSYS_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target csys_bench >/dev/null
build-bench/bench/csys_bench --benchmark_repetitions="$reps" \
  --benchmark_enable_random_interleaving=true --benchmark_min_time="$min_time" \
  --benchmark_out="$out" --benchmark_out_format=json >/dev/null 2>&1
python3 bench/report.py "$out"
