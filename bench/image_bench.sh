#!/usr/bin/env bash
# One edit of CONFIG.SYS inside a qcow2 disk image: csys set against virt-edit making the
# byte-identical change, side by side, ROUNDS times each, interleaved (which of the two goes
# first alternates); per round the machine's load, both times, the appliance's start of each
# (from the trace) and csys's other phases (from -v: its write includes the remount
# read-write; "FAT entry" the FAT attributes read at the open and carried over after the
# unmount, which virt-edit does not do; "other" is the process, the edit and the rest); the
# sum and the median; the
# calls each tool makes to the appliance's daemon (a run of each with LIBGUESTFS_DEBUG=1,
# not timed: a figure the machine's load does not move); then svcexit over two drives of one
# image against two csys runs.
# Usage: bench/image_bench.sh BUILD_DIR [ROUNDS]   (ROUNDS default 5)
# virt-edit is given the file system (-m), as the disk holds no operating system it knows.
# Needs libguestfs-tools (virt-edit, guestfish), qemu-utils, dosfstools, mtools; where KVM
# does not work set LIBGUESTFS_BACKEND_SETTINGS=force_tcg (the default here).
set -euo pipefail
build=$(cd "${1:?usage: image_bench.sh BUILD_DIR [ROUNDS]}" && pwd)
rounds=${2:-5}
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
# each line of standard input after the seconds since $1
stamp() { while IFS= read -r l; do printf '%s %s\n' "$EPOCHREALTIME" "$l"; done; }
# the appliance's start in a stamped trace: from $1 to "launch = 0"
started() { awk -v t0="$1" '/trace: launch = 0/ { printf "%.2f", $1 - t0; exit }' "$2"; }
median() { sort -g | awk '{ a[NR] = $1 } END { printf "%.2f", NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

csysrun() {
  local t0
  t0=$(now)
  LIBGUESTFS_TRACE=1 "$csys" set -v -a "$dir/csys.qcow2" 'C:\CONFIG.SYS' "A=$1" 2>&1 |
    stamp >"$dir/c.log"
  c=$(secs "$t0" "$(now)") cs=$(started "$t0" "$dir/c.log")
}
virtrun() {
  local t0
  t0=$(now)
  LIBGUESTFS_TRACE=1 virt-edit --format=qcow2 -a "$dir/virt.qcow2" -m /dev/sda1 /CONFIG.SYS \
    -e "s/^SET A=.*\r\$/SET A=$1\r/" 2>&1 | stamp >"$dir/v.log"
  v=$(secs "$t0" "$(now)") vs=$(started "$t0" "$dir/v.log")
}

echo "| round | load | csys set (s) | virt-edit (s) | ratio | start: csys | virt-edit |" \
  "csys: tables | mount | read | write | FAT entry | shutdown | other |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
: >"$dir/rounds"
for ((i = 1; i <= rounds; i++)); do
  load=$(cut -d' ' -f1 /proc/loadavg)
  if ((i % 2)); then
    csysrun "$i"
    virtrun "$i"
  else
    virtrun "$i"
    csysrun "$i"
  fi
  p=()
  for name in "partition tables" ": mounted in" " bytes) in" "written" "FAT entry read" "shut down"; do
    p+=("$(phase "$name" "$dir/c.log")")
  done
  # the FAT entry: read at the open, carried over after the unmount
  p[4]=$(awk -v a="${p[4]}" -v b="$(phase "FAT attributes and creation time" "$dir/c.log")" \
    'BEGIN { printf "%.2f", a + b }')
  other=$(awk -v c="$c" -v s="$cs" -v p="${p[*]}" \
    'BEGIN { n = split(p, a, " "); for (i = 1; i <= n; i++) c -= a[i]; printf "%.2f", c - s }')
  echo "$c $v $cs $vs" >>"$dir/rounds"
  echo "| $i | $load | $c | $v | $(awk -v a="$c" -v b="$v" 'BEGIN { printf "%.2f", a / b }')x" \
    "| $cs | $vs | ${p[0]} | ${p[1]} | ${p[2]} | ${p[3]} | ${p[4]} | ${p[5]} | $other |"
done
sum() { awk -v k="$1" '{ t += $k } END { printf "%.2f", t }' "$dir/rounds"; }
med() { awk -v k="$1" '{ print $k }' "$dir/rounds" | median; }
echo "| sum | | $(sum 1) | $(sum 2) | $(awk -v a="$(sum 1)" -v b="$(sum 2)" \
  'BEGIN { printf "%.2f", a / b }')x | $(sum 3) | $(sum 4) | | | | | | | |"
echo "| median | | $(med 1) | $(med 2) | $(awk -v a="$(med 1)" -v b="$(med 2)" \
  'BEGIN { printf "%.2f", a / b }')x | $(med 3) | $(med 4) | | | | | | | |"

# The two images hold the same bytes in CONFIG.SYS.
for img in csys virt; do
  qemu-img convert -O raw "$dir/$img.qcow2" "$dir/$img.raw"
  off=$(head -1 <<<"$parts" | cut -d' ' -f2)
  MTOOLS_SKIP_CHECK=1 mcopy -n -i "$dir/$img.raw@@$off" ::CONFIG.SYS "$dir/$img.sys"
done
cmp "$dir/csys.sys" "$dir/virt.sys" && echo "(the two edits made byte-identical files)"

# The calls to the appliance's daemon, as its own log names them ("guestfsd: <= NAME").
LIBGUESTFS_DEBUG=1 "$csys" set -a "$dir/csys.qcow2" 'C:\CONFIG.SYS' A=calls >"$dir/c.debug" 2>&1
LIBGUESTFS_DEBUG=1 virt-edit --format=qcow2 -a "$dir/virt.qcow2" -m /dev/sda1 /CONFIG.SYS \
  -e 's/^SET A=.*\r$/SET A=calls\r/' >"$dir/v.debug" 2>&1
calls() { grep -o 'guestfsd: <= [a-z_0-9]*' "$1" | awk '{ print $3 }'; }
echo
echo "| calls to the daemon | count | which |"
echo "|---|---|---|"
for tool in csys:c virt-edit:v; do
  f=$dir/${tool#*:}.debug
  echo "| ${tool%:*} | $(calls "$f" | wc -l) | $(calls "$f" | tr '\n' ' ' | sed 's/ $//') |"
done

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
