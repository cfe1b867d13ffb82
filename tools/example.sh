#!/usr/bin/env bash
# Builds svcexit, runs it on a scratch copy of the bundled example drive
# tree and shows what it changed in each CONFIG.SYS (^M is CR, ^Z is 0x1A).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/deps.sh" cmake make g++ >/dev/null
cmake -S "$top" -B "$top/build" >/dev/null
cmake --build "$top/build" --target svcexit -j "$(nproc)" >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -a "$top/example/drives" "$scratch/drives"
list=$(cat "$top/example/syslevels")
echo "MRVSYSLEVELS=$list"
OS2_DRIVES="$scratch/drives" MRVSYSLEVELS="$list" "$top/build/svcexit"
echo "svcexit exited with status $?"
for drive in "$top"/example/drives/*; do
  name=$(basename "$drive")
  if cmp -s "$drive/CONFIG.SYS" "$scratch/drives/$name/CONFIG.SYS"; then
    echo "== $name\\CONFIG.SYS: unchanged"
  else
    echo "== $name\\CONFIG.SYS:"
    diff -u --label "before" --label "after" <(cat -v "$drive/CONFIG.SYS") \
      <(cat -v "$scratch/drives/$name/CONFIG.SYS") || true
  fi
done
