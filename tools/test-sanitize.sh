#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (the
# asan-ubsan preset, into build-asan/) and runs the whole test suite, the
# replay of the fuzz corpora included.  Any finding fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
# What the suite uses, as the CTest stage; libguestfs-dev for the image backend's tests
# against fake workers, which start no appliance.
tools/deps.sh @build @suite libguestfs-dev pkgconf
jobs=${CSYS_JOBS:-$(nproc)} # CSYS_JOBS: how many compilers and tests at once

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

cmake --preset asan-ubsan --fresh # no cached "not found" from an earlier machine state
cmake --build --preset asan-ubsan -j "$jobs"
# The disk image tests (label image) are left out: libguestfs, loaded into a sanitized
# program, calls a null function inside itself after its appliance has started.  They run
# in the plain build's suite.
ctest --preset asan-ubsan -j "$jobs" -LE image
