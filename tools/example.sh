#!/usr/bin/env bash
# Builds svcexit and csys, runs svcexit on a scratch copy of the bundled
# example drive tree and shows what it changed in each CONFIG.SYS (^M is CR,
# ^Z is 0x1A), then shows csys reading and editing the scratch C:\CONFIG.SYS.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/deps.sh" cmake make g++ >/dev/null
cmake -S "$top" -B "$top/build" >/dev/null
cmake --build "$top/build" --target svcexit csys_cmd -j "$(nproc)" >/dev/null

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

# csys on the scratch C:\CONFIG.SYS: each command as typed, then what it printed.
export OS2_DRIVES="$scratch/drives"
run() {
  printf '$ csys'
  for word; do
    case $word in
    *[\\\ \;\$]*) printf " '%s'" "$word" ;;
    *) printf ' %s' "$word" ;;
    esac
  done
  echo
  "$top/build/csys" "$@" || echo "(exit status $?)"
}
echo
echo "== csys on C:\\CONFIG.SYS (OS2_DRIVES=$OS2_DRIVES):"
run get 'C:\CONFIG.SYS' QORNLS
run set --diff=plain 'C:\CONFIG.SYS' DELDIR='D:\DELETE,1024;'
run path-add --diff=plain 'C:\CONFIG.SYS' LIBPATH 'C:\APPS\DLL'
run line-add --diff=plain 'C:\CONFIG.SYS' 'BASEDEV=DANIS506.ADD /A:0'
run rem --diff=plain 'C:\CONFIG.SYS' BASEDEV=IBM1S506.ADD
run set 'C:\CONFIG.SYS' 'PROTSHEL=C:\OS2\PMSHELL.EXE'
