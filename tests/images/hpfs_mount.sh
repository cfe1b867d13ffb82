#!/bin/sh
# An HPFS volume made by mkhpfs in a logical partition of an os2disk disk, as the
# libguestfs appliance's hpfs driver takes it: mounted read-write with the driver's strict
# checks, CONFIG.SYS written, replaced through a temporary name and renamed, then read back
# after unmount in a fresh appliance, with no file system error in the kernel's log.
# Skipped (77) where guestfish is missing (a failure where CSYS_TEST_STRICT is set).
# Arguments: os2disk mkhpfs.
set -eu
os2disk=$1
mkhpfs=$2
if ! command -v guestfish >/dev/null 2>&1; then
  [ -z "${CSYS_TEST_STRICT:-}" ] || { echo "missing here (CSYS_TEST_STRICT): guestfish (libguestfs-tools)"; exit 1; }
  echo "no guestfish: skipped"
  exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
image=$dir/os2.img
fail() {
  echo "hpfs_mount: $*" >&2
  exit 1
}

"$os2disk" --dlat "$image" 64 pa,06,8,C,BOOT l,07,40,D,DATA >"$dir/parts"
line=$(grep '^5 ' "$dir/parts") || fail "no partition 5 in: $(cat "$dir/parts")"
set -- $line
"$mkhpfs" "$image" "$2" "$3" OS2DATA

# The first run: the file system is seen as HPFS with its label, mounts read-write, takes
# CONFIG.SYS, then a new one under a temporary name renamed over it, and a directory of 300
# long names (dnodes split, taken from the directory band).
printf 'REM first\r\n' >"$dir/first.sys"
printf 'BASEDEV=IBM1S506.ADD\r\nREM second\r\n' >"$dir/second.sys"
printf '@echo off\r\n' >"$dir/startup.cmd"
{
  echo "run"
  echo "vfs-type /dev/sda5"
  echo "vfs-label /dev/sda5"
  echo "mount-vfs check=strict hpfs /dev/sda5 /"
  echo "upload $dir/first.sys /CONFIG.SYS"
  echo "upload $dir/second.sys /CONFIG.\$\$\$"
  echo "mv /CONFIG.\$\$\$ /CONFIG.SYS"
  echo "mkdir /OS2"
  echo "upload $dir/startup.cmd /OS2/STARTUP.CMD"
  echo "mkdir /MANY"
  i=0
  while [ $i -lt 300 ]; do
    echo "touch \"/MANY/A file with a long name, number $i.TXT\""
    i=$((i + 1))
  done
  echo "sync"
  echo "umount-all"
  echo "dmesg"
} >"$dir/first.cmds"
guestfish -a "$image" <"$dir/first.cmds" >"$dir/first" 2>&1 || fail "first run: $(tail -5 "$dir/first")"
head -2 "$dir/first" | tr '\n' ' ' | grep -q '^hpfs OS2DATA ' || fail "type and label: $(head -2 "$dir/first")"

# The second run, a fresh appliance mounting as a plain mount does (the type found, the
# driver's default checks): what was written reads back, the temporary name is gone.
guestfish -a "$image" run : mount /dev/sda5 / \
  : download /CONFIG.SYS "$dir/config.sys" : download /OS2/STARTUP.CMD "$dir/startup.got" \
  : ls / : upload "$dir/first.sys" /CONFIG.SYS : ls /MANY : umount-all : dmesg >"$dir/second" 2>&1 ||
  fail "second run: $(tail -5 "$dir/second")"
cmp "$dir/second.sys" "$dir/config.sys" || fail "CONFIG.SYS read back"
cmp "$dir/startup.cmd" "$dir/startup.got" || fail "STARTUP.CMD read back"
printf 'CONFIG.SYS\nMANY\nOS2\n' >"$dir/want"
head -3 "$dir/second" | cmp -s - "$dir/want" || fail "the root holds: $(head -4 "$dir/second")"
many=$(grep -c '^A file with a long name, number [0-9]*\.TXT$' "$dir/second") || true
[ "$many" -eq 300 ] || fail "MANY holds $many of the 300 files"
if grep -i 'hpfs:' "$dir/first" "$dir/second"; then
  fail "the hpfs driver complained"
fi
echo "hpfs_mount: read-write, renamed, read back"
