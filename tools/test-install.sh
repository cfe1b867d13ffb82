#!/usr/bin/env bash
# Installs the project the ways a user does with cmake --install and uses it
# from outside the tree: the static and the shared build into staging
# prefixes, each used by a C program through find_package(csys) and through
# pkg-config.  (The Debian packages are checked by tools/test-deb.sh.)
# Build directories: build-install-static, build-install-shared.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
# devscripts: hardening-check (tools/hardening.sh).
tools/deps.sh cmake make gcc g++ binutils pkgconf mandoc groff-base gzip devscripts
jobs=${CSYS_JOBS:-$(nproc)} # CSYS_JOBS: how many compilers and tests at once
# The names libcsys exports (csys.h); a static libcsys.a defines these and
# the engine's own, each prefixed Csys_, and nothing else.
exports="CsysCountStatements CsysFindStatement CsysFormatLine CsysKeywordAt CsysKeywordKind CsysLineAdd
CsysLineAddEx CsysLineAddSpans CsysNewlineOf CsysNextLine CsysNextStatement CsysPathAdd
CsysPathAddEx CsysPathAddSpans CsysPathRemove CsysPathRemoveEx CsysPathRemoveSpans CsysQuery
CsysReason CsysRem CsysRemEx CsysRemSpans CsysRemoveStatement CsysRemoveStatementEx
CsysRemoveStatementSpans CsysSelectorReason CsysSetStatement CsysSetStatementEx
CsysSetStatementSpans CsysSplitSelector CsysUnrem CsysUnremEx CsysUnremSpans CsysUpdate"
exports=$(xargs <<<"$exports") # one line, as the checks below compare it
version=$(sed -n 's/^project(csys VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
soversion=${version%%.*}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "test-install: FAIL: $*" >&2; exit 1; }
pass() { echo "test-install: ok: $*"; }
need_file() { [ -f "$1" ] || fail "missing $1"; }

# The man page renders without a warning.
man_out=$(mandoc -T lint -W warning man/svcexit.1 2>&1) || fail "mandoc: $man_out"
[ -z "$man_out" ] || fail "mandoc: $man_out"
man_out=$(groff -ww -man -Tutf8 -z man/svcexit.1 2>&1)
[ -z "$man_out" ] || fail "groff: $man_out"
pass "man page lints clean"

# svcexit BIN: runs it on a fresh drive tree and checks what it changed.
check_svcexit() {
  local bin=$1 tree
  tree=$(mktemp -d "$scratch/drives.XXXXXX")
  mkdir "$tree/c:" "$tree/d:"
  printf 'REM boot\r\nSET PATH=C:\\OS2\r\n\x1a' >"$tree/c:/CONFIG.SYS"
  printf 'REM other\r\nSET PATH=D:\\\r\n\x1a' >"$tree/d:/CONFIG.SYS"
  cp "$tree/d:/CONFIG.SYS" "$scratch/d-before"
  OS2_DRIVES="$tree" MRVSYSLEVELS='C:\OS2\INSTALL\SYSLEVEL.OS2,D:\FOO\SYSLEVEL.FOO' "$bin" \
    || fail "$bin exited with status $?"
  printf 'REM boot\r\nSET PATH=C:\\OS2\r\nSET QORNLS=DISABLE\r\n\x1a' >"$scratch/c-expected"
  cmp "$scratch/c-expected" "$tree/c:/CONFIG.SYS" || fail "$bin: C:\\CONFIG.SYS not edited as expected"
  cmp "$scratch/d-before" "$tree/d:/CONFIG.SYS" || fail "$bin: D:\\CONFIG.SYS changed"
  [ "$(ls -A "$tree/c:")" = "CONFIG.SYS" ] || fail "$bin left files behind: $(ls -A "$tree/c:")"
}

# csys BIN: the installed command edits, reads back and leaves an unchanged file alone.
check_csys() {
  local bin=$1 f
  f=$(mktemp "$scratch/csys.XXXXXX")
  printf 'REM boot\r\nSET QORNLS=ENABLE\r\n\x1a' >"$f"
  "$bin" --version | grep -qx "csys $version" || fail "$bin --version"
  "$bin" set "$f" QORNLS=DISABLE || fail "$bin set exited with status $?"
  [ "$("$bin" get "$f" QORNLS)" = DISABLE ] || fail "$bin get did not read back the value"
  "$bin" set --check "$f" QORNLS=DISABLE || fail "$bin set --check finds a change after the set"
}

# defined_symbols FILE [NM-OPTION]: the global symbols a library defines (of
# any kind: code, data, weak), sorted.
defined_symbols() { local f=$1; shift; nm "$@" --defined-only -g "$f" | awk 'NF == 3 {print $3}' | LC_ALL=C sort -u | xargs; }

# needs_libcsys PROGRAM: whether the program loads libcsys.so.N at run time.
needs_libcsys() { readelf -d "$1" | grep -q "NEEDED.*\[libcsys\.so\.$soversion\]"; }

# built_objects DIR: the object files of the build in DIR (not CMake's
# checks, not the consumer's), NUL-separated.
built_objects() {
  find "$1" -name '*.o' -path '*/CMakeFiles/*' -not -path '*/CMakeScratch/*' -not -path '*/CMakeTmp/*' \
    -not -path "$1/consumer/*" -print0
}

# cet_marked DIR: every object file compiled under DIR is marked for CET
# (IBT and SHSTK), on x86-64.
cet_marked() {
  local o bad=""
  [ "$(uname -m)" = x86_64 ] || return 0
  while IFS= read -r -d '' o; do
    readelf -n "$o" | grep -q 'x86 feature: IBT, SHSTK' || bad="$bad $o"
  done < <(built_objects "$1")
  [ -z "$bad" ] || fail "not marked for CET:$bad"
}

# compiled_with DIR FLAG...: every compile of the build in DIR names each FLAG.
compiled_with() {
  local db=$1/compile_commands.json flag all
  all=$(grep -c '"command":' "$db") || fail "no compile commands in $db"
  for flag in "${@:2}"; do
    [ "$(grep '"command":' "$db" | grep -c -- " $flag ")" = "$all" ] || fail "not every compile in $1 has $flag"
  done
}

# hardened ELF [OBJECTS]: the file is position-independent (a PIE, static
# or not, or a shared library) with full RELRO, and its code (or, for a
# static program, the given objects) calls the stack protector and fortified
# libc functions.
hardened() {
  local f=$1 calls
  readelf -h "$f" | grep -q 'Type: *DYN' || fail "$f is not position-independent"
  readelf -lW "$f" | grep -q GNU_RELRO || fail "$f has no RELRO"
  readelf -d "$f" | grep -qE '\(FLAGS\).*BIND_NOW' || fail "$f is not bound at load time (-z now)"
  if [ $# -gt 1 ]; then calls=$(nm --undefined-only "${@:2}"); else calls=$(nm -D --undefined-only "$f"); fi
  grep -q '__stack_chk_fail' <<<"$calls" || fail "$f: no stack protector"
  grep -qE '__[a-z]+_chk\b' <<<"$calls" || fail "$f: no fortified libc calls"
}

# The C consumer, through the CMake package and through pkg-config.
# consume KIND PREFIX DIR
consume() {
  local kind=$1 prefix=$2 dir=$3 bin
  rm -rf "$dir"
  mkdir -p "$dir"
  cmake -S tests/install -B "$dir/cmake" -DCMAKE_PREFIX_PATH="$prefix" >"$dir.log" 2>&1 \
    || { cat "$dir.log"; fail "configure consumer against $prefix"; }
  grep -q "csys_DIR:PATH=$prefix/" "$dir/cmake/CMakeCache.txt" || fail "find_package did not find csys under $prefix"
  cmake --build "$dir/cmake" >>"$dir.log" 2>&1 || { cat "$dir.log"; fail "build consumer (find_package)"; }
  bin="$dir/cmake/consumer"
  "$bin" || fail "$kind consumer (find_package) failed its checks"
  if [ "$kind" = shared ]; then needs_libcsys "$bin" || fail "consumer (find_package) not linked to libcsys.so.$soversion"
  else ! needs_libcsys "$bin" || fail "consumer (find_package) linked to a shared libcsys"; fi
  pass "$kind: C consumer through find_package(csys)"

  local pcflags pclibs
  export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
  [ "$(pkg-config --variable=prefix csys)" = "$prefix" ] || fail "csys.pc names $(pkg-config --variable=prefix csys), not $prefix"
  [ "$(pkg-config --modversion csys)" = "$version" ] || fail "csys.pc version"
  [ "$(pkg-config --cflags csys | xargs)" = "-I$prefix/include" ] || fail "csys.pc gives $(pkg-config --cflags csys), not -I$prefix/include alone"
  pcflags=$(pkg-config --cflags csys) || fail "pkg-config --cflags csys"
  pclibs=$(pkg-config --static --libs csys) || fail "pkg-config --libs csys"
  unset PKG_CONFIG_LIBDIR
  bin="$dir/consumer-pc"
  # shellcheck disable=SC2086
  cc -std=c99 -Wall -Wextra -Werror -pedantic $pcflags tests/install/consumer.c $pclibs -o "$bin" \
    || fail "build consumer (pkg-config)"
  if [ "$kind" = shared ]; then
    needs_libcsys "$bin" || fail "consumer (pkg-config) not linked to libcsys.so.$soversion"
    LD_LIBRARY_PATH="$prefix/lib" "$bin" || fail "$kind consumer (pkg-config) failed its checks"
  else
    ! needs_libcsys "$bin" || fail "consumer (pkg-config) linked to a shared libcsys"
    "$bin" || fail "$kind consumer (pkg-config) failed its checks"
  fi
  pass "$kind: C consumer through pkg-config"
}

# Without GoogleTest the tree configures, without its tests, and says so;
# as another project's subdirectory it builds no tests either, and that
# project's C program includes <csys/csys.h> and links csys::csys.
nogtest="$top/build-install-nogtest"
rm -rf "$nogtest" "$nogtest-on"
cmake -S . -B "$nogtest" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$scratch/nogtest.log" 2>&1 \
  || { cat "$scratch/nogtest.log"; fail "configure without GoogleTest"; }
grep -q 'GoogleTest not found: the tests are not built' "$scratch/nogtest.log" || fail "configure without GoogleTest does not say so"
grep -q '^CSYS_BUILD_TESTS:BOOL=OFF$' "$nogtest/CMakeCache.txt" || fail "tests on without GoogleTest"
if cmake -S . -B "$nogtest-on" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCSYS_BUILD_TESTS=ON >"$scratch/nogtest.log" 2>&1; then
  fail "-DCSYS_BUILD_TESTS=ON configures without GoogleTest"
fi
rm -rf "$nogtest-on"
mkdir -p "$scratch/outer"
printf '%s\n' 'cmake_minimum_required(VERSION 3.21)' 'project(outer LANGUAGES C CXX)' \
  "add_subdirectory(\"$top\" csys)" "add_executable(consumer \"$top/tests/install/consumer.c\")" \
  'target_link_libraries(consumer PRIVATE csys::csys)' >"$scratch/outer/CMakeLists.txt"
cmake -S "$scratch/outer" -B "$nogtest/outer" >"$scratch/nogtest.log" 2>&1 || { cat "$scratch/nogtest.log"; fail "configure as a subdirectory"; }
grep -q '^CSYS_BUILD_TESTS:BOOL=OFF$' "$nogtest/outer/CMakeCache.txt" || fail "tests on in a subdirectory"
cmake --build "$nogtest/outer" --target consumer -j "$jobs" >>"$scratch/nogtest.log" 2>&1 || { cat "$scratch/nogtest.log"; fail "build the consumer in a subdirectory"; }
"$nogtest/outer/consumer" >/dev/null || fail "the consumer built beside the tree failed its checks"
pass "configures without GoogleTest and as a subdirectory, without tests; csys::csys in the tree"

# Static and shared builds, installed into a staging prefix chosen when
# installing (so csys.pc and the CMake package must follow it).
for kind in static shared; do
  bdir="$top/build-install-$kind"
  stage="$bdir/stage"
  shared=OFF; [ "$kind" = shared ] && shared=ON
  # static: the programs linked statically, and so without disk images (dlopen needs a
  # dynamic program); shared: as found, with disk images where libguestfs-dev is installed
  static_programs=(); [ "$kind" = static ] && static_programs=(-DCSYS_STATIC_PROGRAMS=ON)
  mkdir -p "$bdir"
  cmake -S . -B "$bdir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCSYS_BUILD_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DBUILD_SHARED_LIBS=$shared "${static_programs[@]}" >"$bdir/test-install.log" 2>&1 || { cat "$bdir/test-install.log"; fail "configure $kind"; }
  cmake --build "$bdir" -j "$jobs" >>"$bdir/test-install.log" 2>&1 || { cat "$bdir/test-install.log"; fail "build $kind"; }
  if grep -i 'warning' "$bdir/test-install.log"; then fail "$kind build has warnings"; fi
  rm -rf "$stage"
  cmake --install "$bdir" --prefix "$stage" >>"$bdir/test-install.log" 2>&1 || { cat "$bdir/test-install.log"; fail "install $kind"; }

  need_file "$stage/bin/svcexit"
  need_file "$stage/bin/csys"
  need_file "$stage/share/bash-completion/completions/csys"
  gzip -dc "$stage/share/man/man1/csys.1.gz" | cmp - man/csys.1 || fail "installed man page csys.1 differs"
  for h in csys.h os2def.h; do
    cmp "csys/$h" "$stage/include/csys/$h" || fail "installed $h differs"
  done
  [ "$(cd "$stage/include/csys" && echo *)" = "csys.h os2def.h" ] || fail "installed headers: $(cd "$stage/include/csys" && echo *)"
  ! grep -q 'include/csys[";]' "$stage/lib/cmake/csys/csysTargets.cmake" || fail "the CMake package names include/csys"
  # shellcheck disable=SC2016 # the package's own variable, as written there
  grep -q 'INTERFACE_INCLUDE_DIRECTORIES "${_IMPORT_PREFIX}/include"$' "$stage/lib/cmake/csys/csysTargets.cmake" \
    || fail "the CMake package does not give include/ alone"
  for f in csysConfig.cmake csysConfigVersion.cmake csysTargets.cmake; do
    need_file "$stage/lib/cmake/csys/$f"
  done
  need_file "$stage/lib/pkgconfig/csys.pc"
  gzip -dc "$stage/share/man/man1/svcexit.1.gz" | cmp - man/svcexit.1 || fail "installed man page differs"
  if [ "$kind" = shared ]; then
    lib="$stage/lib/libcsys.so.$version"
    need_file "$lib"
    [ "$(readlink "$stage/lib/libcsys.so.$soversion")" = "libcsys.so.$version" ] || fail "libcsys.so.$soversion link"
    [ "$(readlink "$stage/lib/libcsys.so")" = "libcsys.so.$soversion" ] || fail "libcsys.so link"
    readelf -d "$lib" | grep -q "SONAME.*\[libcsys\.so\.$soversion\]" || fail "SONAME is not libcsys.so.$soversion"
    [ "$(defined_symbols "$lib" -D)" = "$exports" ] || fail "libcsys.so exports: $(defined_symbols "$lib" -D)"
    [ ! -e "$stage/lib/libcsys.a" ] || fail "shared build installed libcsys.a"
  else
    lib="$stage/lib/libcsys.a"
    need_file "$lib"
    defined=$(defined_symbols "$lib")
    [ "$(tr ' ' '\n' <<<"$defined" | grep -v '^Csys_' | xargs)" = "$exports" ] || fail "libcsys.a defines: $defined"
    ! tr ' ' '\n' <<<"$defined" | grep -qv '^Csys' || fail "libcsys.a defines names without the prefix Csys: $defined"
    ! ls "$stage"/lib/libcsys.so* >/dev/null 2>&1 || fail "static build installed libcsys.so"
  fi
  pass "$kind: installed files, library and its symbols"

  # A RelWithDebInfo build is hardened by default (svcexit runs as root).
  compiled_with "$bdir" -fstack-protector-strong -fstack-clash-protection
  [ "$(uname -m)" != x86_64 ] || compiled_with "$bdir" -fcf-protection
  cet_marked "$bdir"
  if [ "$kind" = shared ]; then
    hardened "$stage/bin/svcexit"
    hardened "$lib"
    bash tools/hardening.sh "$stage/bin/svcexit" "$stage/bin/csys" "$lib" || fail "hardening-check"
  else
    ! readelf -d "$stage/bin/svcexit" | grep -q NEEDED || fail "svcexit is not linked statically"
    hardened "$stage/bin/svcexit" "$lib" "$bdir/libsvcexit_core.a" "$bdir/libos2platform.a"
    # hardening-check judges stack protection and fortification by the
    # functions a program imports, and a static program imports none: those
    # lines are taken on one archive of all the objects linked into the
    # programs; the rest on the programs.
    rm -f "$scratch/programs.a"
    built_objects "$bdir" | xargs -0 ar qc "$scratch/programs.a"
    bash tools/hardening.sh "$scratch/programs.a" || fail "hardening-check on the programs' objects"
    bash tools/hardening.sh --nostackprotector "$stage/bin/svcexit" "$stage/bin/csys" || fail "hardening-check"
  fi
  pass "$kind: svcexit, csys and the library are hardened"

  if [ "$kind" = static ]; then
    # The example program of README.md builds against the installed files and works.
    awk '/^```c$/ {on = 1; next} /^```$/ {on = 0} on' README.md >"$scratch/readme.c"
    grep -q CsysUpdate "$scratch/readme.c" || fail "README.md has no C example"
    cc -std=c99 -Wall -Wextra -Werror -pedantic -I"$stage/include" "$scratch/readme.c" \
      -L"$stage/lib" -lcsys -o "$scratch/readme" || fail "the README example does not build"
    "$scratch/readme" >"$scratch/readme.out" || fail "the README example failed"
    printf 'REM boot\r\nSET PATH=C:\\OS2\r\nSET QORNLS=DISABLE\r\n\x1a' | cmp - "$scratch/readme.out" \
      || fail "the README example printed something else"
    pass "the README example builds and edits its buffer"
  fi
  if [ "$kind" = static ]; then
    out=$("$stage/bin/csys" get -a /dev/null 'C:\CONFIG.SYS' A 2>&1) && fail "csys -a succeeded without image support"
    case $out in *"built without disk image support"*) ;; *) fail "csys -a without image support: $out" ;; esac
    pass "static: csys -a says it was built without disk image support"
  else
    # disk images are loaded on first use: the programs need no more than before
    ! readelf -d "$stage/bin/csys" | grep NEEDED | grep -q guestfs || fail "csys is linked to libguestfs"
  fi
  check_svcexit "$stage/bin/svcexit"
  pass "$kind: installed svcexit edits a drive tree"
  check_csys "$stage/bin/csys"
  pass "$kind: installed csys sets and gets a value"
  consume "$kind" "$stage" "$bdir/consumer"
done

echo "test-install: all checks passed"
