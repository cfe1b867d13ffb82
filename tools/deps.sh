#!/usr/bin/env bash
# deps.sh PACKAGE|@GROUP...: installs the Debian packages named that are
# missing (as root, or through sudo without a password); says what it could
# not, and fails then.  A word @GROUP stands for the packages a part of the
# tests needs, so that each stage names its own and they are listed once:
#   @build   the compilers and CMake
#   @suite   what the CTest suite runs besides the build: GoogleTest, the
#            man page linters, jq, patch, nm, FUSE and the FAT tools
#   @images  the disk image tests: libguestfs, a kernel for its appliance,
#            qemu, qemu-img, the JFS tools, sfdisk
set -u
group() {
  case $1 in
    @build) echo cmake make g++ ;;
    @suite) echo libgtest-dev mandoc groff-base man-db jq patch binutils fusefat fuse3 dosfstools mtools ;;
    @images)
      echo libguestfs-tools libguestfs-dev pkgconf "linux-image-$(dpkg --print-architecture)" \
        qemu-utils qemu-system-x86 jfsutils fdisk ;;
    *) echo "deps: no such group: $1" >&2; return 1 ;;
  esac
}
wanted=()
for word in "$@"; do
  case $word in
    @*) read -r -a more <<<"$(group "$word")" || exit 1; wanted+=("${more[@]}") ;;
    *) wanted+=("$word") ;;
  esac
done
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then sudo=""; elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then sudo="sudo -n"; else
  echo "deps: missing packages: ${missing[*]} (install them with apt-get)" >&2; exit 1
fi
echo "deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq >&2 && $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
