#!/usr/bin/env bash
# Builds the Debian packages as Debian does and uses them as a user would:
# dpkg-buildpackage -us -uc -b on a clean copy of the tree (build-deb/src,
# the packages and logs beside it), with the test suite run in the build;
# lintian -I --pedantic on the .changes (any error or warning fails), blhc on
# the build log, the packages' contents; then, as root, apt-get installs
# them, the autopkgtest smoke test (debian/tests) runs against the installed
# files, hardening-check looks at the installed binaries, and they are purged.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
tools/deps.sh dpkg-dev debhelper lintian blhc devscripts autopkgtest git binutils
jobs=${CSYS_JOBS:-$(nproc)} # CSYS_JOBS: how many compilers and tests at once
[ "$jobs" -le 8 ] || jobs=8
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(dpkg-parsechangelog -S Version)
soversion=$(sed -n 's/^libcsys\.so\.\([0-9]*\) .*/\1/p' debian/libcsys*.symbols)
lib="libcsys$soversion"
packages="$lib libcsys-dev svcexit"
programs="svcexit csys"
out="$top/build-deb"
src="$out/src"

fail() { echo "test-deb: FAIL: $*" >&2; exit 1; }
pass() { echo "test-deb: ok: $*"; }

if [ "$(id -u)" -eq 0 ]; then as_root=(); elif sudo -n true 2>/dev/null; then as_root=(sudo -n); else as_root=(false); fi

# Purged again on the way out if this run installed them.
installed=""
cleanup() {
  if [ -n "$installed" ]; then
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get purge -y -qq $installed >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT

# A clean copy of the tree: what git tracks or would track, as it is now.
rm -rf "$out"
mkdir -p "$src"
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$top" ls-files -z --cached --others --exclude-standard \
    | tar -C "$top" --null --verbatim-files-from --ignore-failed-read -T - -cf - 2>/dev/null | tar -C "$src" -xf -
else
  tar -C "$top" --exclude='./build*' -cf - . | tar -C "$src" -xf -
fi

# The build dependencies named in debian/control.
if ! (cd "$src" && dpkg-checkbuilddeps) 2>/dev/null; then
  echo "test-deb: installing the build dependencies of debian/control" >&2
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get build-dep -y -qq --no-install-recommends "$src" >&2 \
    || fail "the build dependencies are missing and cannot be installed: $(cd "$src" && dpkg-checkbuilddeps 2>&1)"
fi

build_start=$SECONDS
# The package build's suite runs as a Debian build machine runs it, with the build
# dependencies alone: there a test may skip for a tool the build does not need.
(cd "$src" && env -u CSYS_TEST_STRICT -u CSYS_SKIP_LOG \
  DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$jobs" \
  dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1 || { tail -n 60 "$out/build.log"; fail "dpkg-buildpackage"; }
grep -q '^100% tests passed' "$out/build.log" || fail "the test suite did not run in the package build"
if grep -E '(^|: )warning: ' "$out/build.log"; then fail "the package build has warnings"; fi
pass "dpkg-buildpackage -us -uc -b in $((SECONDS - build_start))s, tests passed"

changes="$out/svcexit_${version}_$arch.changes"
[ -f "$changes" ] || fail "no $changes"
status=0
lintian -I --pedantic --fail-on error,warning "$changes" >"$out/lintian.log" 2>&1 || status=$?
grep -v '^running with root privileges' "$out/lintian.log" || true
[ "$status" -eq 0 ] || fail "lintian found errors or warnings"
pass "lintian -I --pedantic: no error, no warning"
blhc --all "$out/build.log" || fail "blhc: flags missing from the build log"
pass "blhc: every compile and link has the hardening flags"
# and the protections the build adds of its own (cmake/CsysHardening.cmake).
own_flags=(-fstack-clash-protection)
[ "$(uname -m)" != x86_64 ] || own_flags+=(-fcf-protection)
compiles=$(grep -E '^\[[0-9]+/[0-9]+\] /usr/bin/[^ ]*(cc|c\+\+) .* -c ' "$out/build.log") || fail "no compiles in the build log"
for flag in "${own_flags[@]}"; do
  ! grep -v -- " $flag " <<<"$compiles" || fail "compiles without $flag"
done
pass "every compile has ${own_flags[*]}"

# expected PKG: the files the package holds, directories and /usr/share/doc aside.
libdir=/usr/lib/$multiarch
expected() {
  case $1 in
    "$lib") echo "$libdir/libcsys.so.$soversion" "$libdir/libcsys.so.$version" ;;
    libcsys-dev)
      echo /usr/include/csys/{csys,os2def}.h "$libdir/libcsys.so" "$libdir/pkgconfig/csys.pc" \
        "$libdir"/cmake/csys/csys{Config,ConfigVersion,Targets,Targets-none}.cmake ;;
    svcexit)
      for p in $programs; do echo "/usr/bin/$p" "/usr/share/man/man1/$p.1.gz"; done
      echo /usr/share/bash-completion/completions/csys ;;
  esac | tr ' ' '\n' | sort
}
for pkg in $packages; do
  deb="$out/${pkg}_${version}_$arch.deb"
  [ -f "$deb" ] || fail "no $deb"
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's,^\./,/,' | grep -v '^/usr/share/doc/' | sort >"$out/$pkg.files"
  expected "$pkg" | diff -u - "$out/$pkg.files" || fail "$pkg holds other files than these"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$pkg version"
done
dpkg-deb -f "$out/svcexit_${version}_$arch.deb" Depends | grep -qE "(^|, )$lib \\(>= [0-9.]+\\)" || fail "svcexit does not depend on $lib"
dpkg-deb -f "$out/libcsys-dev_${version}_$arch.deb" Depends | grep -qF "$lib (= $version)" || fail "libcsys-dev does not depend on $lib (= $version)"
# The shared library exports what its symbols file lists, and nothing else.
exported=$(dpkg-deb --fsys-tarfile "$out/${lib}_${version}_$arch.deb" | tar -xOf - ".$libdir/libcsys.so.$version" >"$out/libcsys.so" \
  && nm -D --defined-only "$out/libcsys.so" | awk 'NF == 3 {print $3}' | sort | xargs)
[ "$exported" = "$(sed -n 's/^ \([A-Za-z_0-9]*\)@Base .*/\1/p' "debian/$lib.symbols" | sort | xargs)" ] \
  || fail "libcsys.so.$soversion exports $exported"
[ "$(readelf -d "$out/libcsys.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')" = "libcsys.so.$soversion" ] || fail "SONAME"
for p in $programs; do
  gzip -dc "$src/debian/svcexit/usr/share/man/man1/$p.1.gz" | cmp - "man/$p.1" || fail "packaged man page $p.1 differs"
done
pass "contents of $packages"

# Installed, used and purged again.
all=$(for deb in "$out"/*.deb; do dpkg-deb -f "$deb" Package; done | xargs)
if [ "${as_root[0]:-}" = false ]; then
  echo "test-deb: not root and no sudo: the packages are not installed"
  exit 0
fi
for pkg in $all; do
  if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    echo "test-deb: $pkg is already installed on this machine: the packages are not installed"
    exit 0
  fi
done
installed=$all
(cd "$out" && DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq ./*.deb) \
  >"$out/apt.log" 2>&1 || { cat "$out/apt.log"; fail "apt-get install ./*.deb"; }
pass "apt-get install ./*.deb: $all"

bash tools/hardening.sh /usr/bin/svcexit /usr/bin/csys "$libdir/libcsys.so.$version" || fail "hardening-check"
# Where hardening-check cannot see the control-flow marking (tools/hardening.sh
# says why), the package build's own objects must carry it.
if [ "$(uname -m)" = x86_64 ]; then
  while IFS= read -r -d '' o; do
    readelf -n "$o" | grep -q 'x86 feature: IBT, SHSTK' || fail "$o is not marked for CET"
  done < <(find "$src/obj-"* -name '*.o' -path '*/CMakeFiles/*' -not -path '*/CMakeScratch/*' -not -path '*/CMakeTmp/*' -print0)
  pass "every object of the package build is marked for CET (IBT, SHSTK)"
fi
autopkgtest --no-built-binaries --output-dir "$out/autopkgtest" "$src/" -- null >"$out/autopkgtest.log" 2>&1 \
  || { cat "$out/autopkgtest.log"; fail "autopkgtest"; }
sed -n '/^smoke: /p; /@@@@@@@@@@@@@@@@@@@@ summary/,$p' "$out/autopkgtest.log"
pass "autopkgtest smoke test against the installed packages"

# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get purge -y -qq $all >"$out/apt.log" 2>&1 \
  || { cat "$out/apt.log"; fail "apt-get purge"; }
installed=""
for pkg in $all; do
  case "$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null)" in ''|not-installed) ;; *) fail "$pkg is still installed";; esac
done
for f in /usr/bin/svcexit "$libdir/libcsys.so.$soversion" /usr/include/csys "$libdir/cmake/csys"; do
  [ ! -e "$f" ] || fail "$f left after purging the packages"
done
pass "packages purged"
echo "test-deb: all checks passed in ${SECONDS}s"
