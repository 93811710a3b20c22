#!/usr/bin/env bash
# scripts/build on an existing folder: configured again only when a build
# type or sanitizers are asked for and differ from the folder's cache (so an
# old Debug build-asan/ becomes the optimised one scripts/test --sanitize
# asks for). cmake is a stand-in that says what it was asked.
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/build"
printf '#!/bin/bash\necho "cmake $*" >>"%s/calls"\n' "$work" >"$work/bin/cmake"
chmod +x "$work/bin/cmake"
touch "$work/build/build.ninja"
printf 'CMAKE_BUILD_TYPE:STRING=Debug\nNUVARO_SANITIZE:STRING=address,undefined\n' >"$work/build/CMakeCache.txt"

build() {
  rm -f "$work/calls"
  # What the caller's environment asks for (scripts/test --sanitize sets
  # both) is not what a case asks for.
  env -u NUVARO_BUILD_TYPE -u NUVARO_SANITIZE PATH="$work/bin:$PATH" NUVARO_BUILD_DIR="$work/build" "$@" \
    "$root/scripts/build" >/dev/null
  grep -c -- ' -S ' "$work/calls" || true
}
check() {
  local expected=$1
  shift
  local got
  got=$(build "$@")
  if [ "$got" != "$expected" ]; then
    echo "scripts/build with $* configured $got times, not $expected: $(cat "$work/calls")"
    exit 1
  fi
}
check 1 NUVARO_BUILD_TYPE=RelWithDebInfo NUVARO_SANITIZE=address,undefined
grep -q -- '-DCMAKE_BUILD_TYPE=RelWithDebInfo' "$work/calls" || { echo "not configured optimised: $(cat "$work/calls")"; exit 1; }
check 0
check 0 NUVARO_BUILD_TYPE=Debug NUVARO_SANITIZE=address,undefined
check 1 NUVARO_SANITIZE=
