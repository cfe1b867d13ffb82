#!/usr/bin/env bash
# One edit of CONFIG.SYS inside a qcow2 disk image: csys set against virt-edit making the
# byte-identical change, side by side, ROUNDS times each, interleaved; csys's time split into
# its phases (from -v; "FAT entry": the FAT attributes read at the open and carried over after
# the unmount, which virt-edit does not do); then svcexit over two drives of one image against
# two csys runs.
# The appliance's start dominates: the same libguestfs appliance serves both tools.
# Usage: bench/image_bench.sh BUILD_DIR [ROUNDS]   (ROUNDS default 3)
# virt-edit is given the file system (-m), as the disk holds no operating system it knows.
# Needs libguestfs-tools (virt-edit, guestfish), qemu-utils, dosfstools, mtools; where KVM
# does not work set LIBGUESTFS_BACKEND_SETTINGS=force_tcg (the default here).
set -euo pipefail
build=$(cd "${1:?usage: image_bench.sh BUILD_DIR [ROUNDS]}" && pwd)
rounds=${2:-3}
export LIBGUESTFS_BACKEND_SETTINGS=${LIBGUESTFS_BACKEND_SETTINGS-force_tcg}
csys=$build/csys svcexit=$build/svcexit os2disk=$build/tests/images/os2disk
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# A disk of two FAT16 volumes, C: and D:, each with CONFIG.SYS, as qcow2.
parts=$("$os2disk" "$dir/disk.img" 96 pa,06,40 p,06,40)
printf 'REM boot drive\r\nSET A=0\r\nBASEDEV=IBM1S506.ADD\r\n\x1a' >"$dir/CONFIG.SYS"
while read -r _ off cb; do
  mkfs.fat -F 16 --offset $((off / 512)) "$dir/disk.img" $((cb / 1024)) >/dev/null 2>&1
  MTOOLS_SKIP_CHECK=1 mcopy -i "$dir/disk.img@@$off" "$dir/CONFIG.SYS" ::CONFIG.SYS
done <<<"$parts"
qemu-img convert -f raw -O qcow2 "$dir/disk.img" "$dir/csys.qcow2"
cp "$dir/csys.qcow2" "$dir/virt.qcow2"

now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
# the time of a phase in csys -v's lines: "csys: image: PHASE... in S s"
phase() { awk -v p="$1" 'index($0, p) { t += $(NF - 1) } END { printf "%.2f", t }' "$2"; }

echo "| round | csys set (s) | virt-edit (s) | ratio | csys: start | tables | mount | read | write | FAT entry | shutdown |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
tc=0 tv=0
for ((i = 1; i <= rounds; i++)); do
  t0=$(now)
  "$csys" set -v -a "$dir/csys.qcow2" 'C:\CONFIG.SYS' "A=$i" 2>"$dir/v.log"
  t1=$(now)
  virt-edit --format=qcow2 -a "$dir/virt.qcow2" -m /dev/sda1 /CONFIG.SYS -e "s/^SET A=.*\r\$/SET A=$i\r/"
  t2=$(now)
  c=$(secs "$t0" "$t1") v=$(secs "$t1" "$t2")
  tc=$(awk -v a="$tc" -v b="$c" 'BEGIN { print a + b }')
  tv=$(awk -v a="$tv" -v b="$v" 'BEGIN { print a + b }')
  echo "| $i | $c | $v | $(awk -v a="$c" -v b="$v" 'BEGIN { printf "%.2f", a / b }')x" \
    "| $(phase "appliance started" "$dir/v.log") | $(phase "partition tables" "$dir/v.log")" \
    "| $(phase "mounted" "$dir/v.log") | $(phase " read (" "$dir/v.log") | $(phase "written" "$dir/v.log")" \
    "| $(phase "FAT" "$dir/v.log") | $(phase "shut down" "$dir/v.log") |"
done
echo "| all | $tc | $tv | $(awk -v a="$tc" -v b="$tv" 'BEGIN { printf "%.2f", a / b }')x | | | | | | | |"

# The two images hold the same bytes in CONFIG.SYS.
for img in csys virt; do
  qemu-img convert -O raw "$dir/$img.qcow2" "$dir/$img.raw"
  off=$(head -1 <<<"$parts" | cut -d' ' -f2)
  MTOOLS_SKIP_CHECK=1 mcopy -n -i "$dir/$img.raw@@$off" ::CONFIG.SYS "$dir/$img.sys"
done
cmp "$dir/csys.sys" "$dir/virt.sys" && echo "(the two edits made byte-identical files)"

# svcexit over C: and D: of one image (one appliance) against two csys runs.
mkdir -p "$dir/drives"
ln -s "$dir/csys.qcow2" "$dir/drives/c:"
ln -s "$dir/csys.qcow2" "$dir/drives/d:"
t0=$(now)
OS2_DRIVES=$dir/drives MRVSYSLEVELS='C:\OS2\INSTALL\SYSLEVEL.OS2,D:\OS2\INSTALL\SYSLEVEL.OS2' "$svcexit"
t1=$(now)
"$csys" set -a "$dir/virt.qcow2" 'C:\CONFIG.SYS' QORNLS=DISABLE
"$csys" set -a "$dir/virt.qcow2" 'D:\CONFIG.SYS' QORNLS=DISABLE
t2=$(now)
echo
echo "| two drives of one image | s |"
echo "|---|---|"
echo "| svcexit (one appliance) | $(secs "$t0" "$t1") |"
echo "| two csys runs | $(secs "$t1" "$t2") |"
