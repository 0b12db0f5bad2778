#!/usr/bin/env bash
# scripts/package on a fresh clone, where build/ does not exist yet: it must configure (its log in
# build/) and reach the build. The build itself is cut short by a cmake that stops at --build, so the
# test takes seconds; the rest of the script is what the package test and CI run.
#
#   package-fresh-clone.sh SOURCE_DIR
set -euo pipefail
source=$1
git -C "$source" rev-parse --git-dir >/dev/null 2>&1 || { echo "not a git checkout: $source"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q "$source" "$work/clone"
[ ! -e "$work/clone/build" ] || { echo "the clone came with a build folder"; exit 1; }

real_cmake=$(command -v cmake)
mkdir "$work/bin"
cat >"$work/bin/cmake" <<STUB
#!/bin/sh
if [ "\$1" = "--build" ]; then echo "stopped before building \$2"; exit 42; fi
exec "$real_cmake" "\$@"
STUB
chmod +x "$work/bin/cmake"

set +e
PATH="$work/bin:$PATH" "$work/clone/scripts/package" >"$work/out.log" 2>&1
status=$?
set -e
cat "$work/out.log"
if [ "$status" -ne 42 ]; then
  echo "FAIL: scripts/package ended with $status before the build (expected to reach it)"
  exit 1
fi
grep -q "stopped before building $work/clone/build/package" "$work/out.log" ||
  { echo "FAIL: the build was not of build/package"; exit 1; }
[ -s "$work/clone/build/package.configure.log" ] || { echo "FAIL: no configure log in build/"; exit 1; }
[ -f "$work/clone/build/package/CMakeCache.txt" ] || { echo "FAIL: build/package is not configured"; exit 1; }
echo "ok: a fresh clone configures build/package and reaches the build"
