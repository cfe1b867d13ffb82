#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the CTest suite,
# then each further stage, a script of its own.  Ends with one verdict line.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=${CSYS_JOBS:-$(nproc)} # CSYS_JOBS: how many compilers and tests at once
stages=(tools/test-sanitize.sh tools/test-fuzz.sh tools/test-install.sh tools/test-deb.sh)

cat <<EOF
test: builds and runs every test of the tree, in six stages: the build, the CTest suite, the
  same suite under AddressSanitizer and UndefinedBehaviorSanitizer, each fuzz target for
  FUZZ_SECONDS (default 60) s, the install checks, and the Debian packages (built, linted,
  installed, smoke-tested, purged). About 15 minutes on 15 cores, more on fewer.
test: Debian packages it installs with apt-get where they are missing (as root, or through
  sudo without a password): cmake make g++ libgtest-dev mandoc jq patch fusefat fuse3
  dosfstools mtools; libguestfs-tools libguestfs-dev pkgconf linux-image-ARCH qemu-utils
  jfsutils fdisk (the disk image tests, label image); clang libclang-rt-14-dev (fuzz); gcc
  binutils pkgconf groff-base gzip (install); dpkg-dev debhelper lintian blhc devscripts autopkgtest git and the build
  dependencies of debian/control (Debian packages).
EOF

started=$SECONDS
stage="the setup"
passed=0
elapsed() {
  local s=$((SECONDS - started))
  printf '%d min %d s' $((s / 60)) $((s % 60))
}
verdict() {
  local rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "test: FAILED at $stage after $(elapsed) ($passed of $((${#stages[@]} + 2)) stages passed)"
  fi
}
trap verdict EXIT

tools/deps.sh cmake make g++ libgtest-dev mandoc jq patch fusefat fuse3 dosfstools mtools
# The disk image tests: libguestfs, a kernel for its appliance, qemu-img, the JFS tools.
tools/deps.sh libguestfs-tools libguestfs-dev pkgconf "linux-image-$(dpkg --print-architecture)" \
  qemu-utils jfsutils fdisk
# Software emulation for the appliance where KVM hangs or is missing (as on CI's machines).
export LIBGUESTFS_BACKEND_SETTINGS=${LIBGUESTFS_BACKEND_SETTINGS-force_tcg}

stage="the build"
echo "== $stage"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCSYS_BUILD_TESTS=ON
cmake --build build -j "$jobs"
passed=$((passed + 1))

stage="the CTest suite"
echo "== $stage"
ctest --test-dir build --output-on-failure -j "$jobs"
passed=$((passed + 1))

for stage in "${stages[@]}"; do
  [ -f "$stage" ] || { echo "test: the stage $stage is missing" >&2; exit 1; }
  echo "== $stage"
  bash "$stage"
  passed=$((passed + 1))
done
echo "test: all $passed stages passed in $(elapsed)"
