#!/usr/bin/env bash
# The cost of the owner's rights: as root, one csys set on a qcow2 image that root owns (the
# appliance in csys itself) against the same edit on a copy that nobody owns (a worker with
# nobody's rights drives it), ROUNDS times each, interleaved, each time split into the
# appliance's start and the rest (from -v).  nobody's appliance is built before the rounds.
# Usage: bench/image_owner_bench.sh BUILD_DIR [ROUNDS]   (ROUNDS default 3; run as root)
# Needs qemu-utils, dosfstools, mtools and libguestfs; where KVM does not work set
# LIBGUESTFS_BACKEND_SETTINGS=force_tcg (the default here).
set -euo pipefail
build=$(cd "${1:?usage: image_owner_bench.sh BUILD_DIR [ROUNDS]}" && pwd)
rounds=${2:-3}
[ "$(id -u)" = 0 ] || { echo "image_owner_bench.sh: run as root" >&2; exit 2; }
export LIBGUESTFS_BACKEND_SETTINGS=${LIBGUESTFS_BACKEND_SETTINGS-force_tcg}
csys=$build/csys os2disk=$build/tests/images/os2disk
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
chmod 711 "$dir"
mkdir "$dir/own"

parts=$("$os2disk" "$dir/disk.img" 32 pa,06,20)
read -r _ off cb <<<"$parts"
printf 'REM boot drive\r\nSET A=0\r\nBASEDEV=IBM1S506.ADD\r\n\x1a' >"$dir/CONFIG.SYS"
mkfs.fat -F 16 --offset $((off / 512)) "$dir/disk.img" $((cb / 1024)) >/dev/null 2>&1
MTOOLS_SKIP_CHECK=1 mcopy -i "$dir/disk.img@@$off" "$dir/CONFIG.SYS" ::CONFIG.SYS
qemu-img convert -f raw -O qcow2 "$dir/disk.img" "$dir/root.qcow2"
cp "$dir/root.qcow2" "$dir/own/nobody.qcow2"
chown -R nobody "$dir/own"
chmod 700 "$dir/own"
chmod 600 "$dir/own/nobody.qcow2"

now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
phase() { awk -v p="$1" 'index($0, p) { t += $(NF - 1) } END { printf "%.2f", t }' "$2"; }

"$csys" get -a "$dir/own/nobody.qcow2" 'C:\CONFIG.SYS' A >/dev/null # nobody's appliance built
echo "| round | root's image (s) | start | nobody's image (s) | start | ratio |"
echo "|---|---|---|---|---|---|"
tr=0 tn=0
for ((i = 1; i <= rounds; i++)); do
  t0=$(now)
  "$csys" set -v -a "$dir/root.qcow2" 'C:\CONFIG.SYS' "A=$i" 2>"$dir/root.log"
  t1=$(now)
  "$csys" set -v -a "$dir/own/nobody.qcow2" 'C:\CONFIG.SYS' "A=$i" 2>"$dir/nobody.log"
  t2=$(now)
  r=$(secs "$t0" "$t1") n=$(secs "$t1" "$t2")
  tr=$(awk -v a="$tr" -v b="$r" 'BEGIN { print a + b }')
  tn=$(awk -v a="$tn" -v b="$n" 'BEGIN { print a + b }')
  echo "| $i | $r | $(phase "appliance started" "$dir/root.log") | $n" \
    "| $(phase "appliance started" "$dir/nobody.log") | $(awk -v a="$n" -v b="$r" 'BEGIN { printf "%.2f", a / b }')x |"
done
echo "| all | $tr | | $tn | | $(awk -v a="$tn" -v b="$tr" 'BEGIN { printf "%.2f", a / b }')x |"
