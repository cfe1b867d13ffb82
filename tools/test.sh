#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the CTest suite,
# then each further stage, a script of its own.  Ends with one verdict line.
#
# Everything the stages need is installed here, so nothing may skip for a
# missing tool, package, user or privilege: the suite runs with
# CSYS_TEST_STRICT=1, under which such a test fails and names what is
# missing.  What may still skip (the machine lacks a feature no package
# brings) is listed with its reason at the end of the CTest stage.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=${CSYS_JOBS:-$(nproc)} # CSYS_JOBS: how many compilers and tests at once
export CSYS_JOBS=$jobs
stages=(tools/test-sanitize.sh tools/test-fuzz.sh tools/test-install.sh tools/test-deb.sh)

cat <<EOF
test: builds and runs every test of the tree, in six stages: the build, the CTest suite, the
  same suite under AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets for
  FUZZ_SECONDS s each, the install checks, and the Debian packages (built, linted,
  installed, smoke-tested, purged). About 10 minutes on 15 cores, 20 on 2.
test: each stage first installs with apt-get the Debian packages it uses that are missing (as
  root, or through sudo without a password); tools/deps.sh lists them.
EOF

started=$SECONDS
stage="the setup"
stage_started=$SECONDS
passed=0
minutes() {
  printf '%d min %d s' $(($1 / 60)) $(($1 % 60))
}
verdict() {
  local rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "test: FAILED at $stage after $(minutes $((SECONDS - started))) ($passed of $((${#stages[@]} + 2)) stages passed)"
  fi
}
trap verdict EXIT
begin() {
  stage=$1
  stage_started=$SECONDS
  echo "== $stage"
}
end() {
  passed=$((passed + 1))
  echo "test: $stage passed in $(minutes $((SECONDS - stage_started)))"
}

begin "the build"
tools/deps.sh @build @suite @images
# A fresh configure: a build directory made before the packages above were installed (by
# tools/example.sh, say) keeps "not found" in its cache.  Disk images are required, not
# looked for: a configure that cannot find libguestfs fails and says so.
cmake --fresh -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCSYS_BUILD_TESTS=ON -DCSYS_IMAGES=ON
cmake --build build -j "$jobs"
end

begin "the CTest suite"
tools/deps.sh @build @suite @images
# Software emulation for the appliance where KVM hangs or is missing (as on CI's machines).
export LIBGUESTFS_BACKEND_SETTINGS=${LIBGUESTFS_BACKEND_SETTINGS-force_tcg}
export CSYS_TEST_STRICT=1
export CSYS_SKIP_LOG=$top/build/skipped.log
rm -f "$CSYS_SKIP_LOG" build/ctest.out
ctest --test-dir build --output-on-failure -j "$jobs" 2>&1 | tee build/ctest.out
[ "${PIPESTATUS[0]}" -eq 0 ] || exit 1
# Every test that CTest saw skip said why, through CSYS_SKIP_MACHINE (tests/fixture.h).
touch "$CSYS_SKIP_LOG"
# (A parameterised test is compared without its parameter, which CTest names by value.)
unparam='s#^\([^./]*/\)\{0,1\}\([^./]*\.[^/]*\)/.*#\1\2#'
sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' build/ctest.out | sed "$unparam" | sort -u \
  >build/skipped.names
unexplained=$(sed 's/: .*//' "$CSYS_SKIP_LOG" | sed "$unparam" | sort -u | comm -23 build/skipped.names -)
if [ -n "$unexplained" ]; then
  echo "test: these tests skipped without saying why:" $unexplained
  exit 1
fi
if [ -s "$CSYS_SKIP_LOG" ]; then
  echo "test: skipped, as this machine lacks a feature that no package brings:"
  sort -u "$CSYS_SKIP_LOG" | sed 's/^/  /'
else
  echo "test: no test skipped"
fi
end

for script in "${stages[@]}"; do
  [ -f "$script" ] || { echo "test: the stage $script is missing" >&2; exit 1; }
  begin "$script"
  bash "$script"
  end
done
echo "test: all $passed stages passed in $(minutes $((SECONDS - started)))"
