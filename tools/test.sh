#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
tools/deps.sh cmake make g++ libgtest-dev mandoc jq patch fusefat fuse3 dosfstools mtools
jobs=${CSYS_JOBS:-$(nproc)} # CSYS_JOBS: how many compilers and tests at once

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCSYS_BUILD_TESTS=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# Further stages, each a script of its own.
for stage in tools/test-sanitize.sh tools/test-fuzz.sh tools/test-install.sh tools/test-deb.sh; do
  [ -f "$stage" ] || { echo "test: the stage $stage is missing" >&2; exit 1; }
  echo "== $stage"
  bash "$stage"
done
