#!/usr/bin/env bash
# scripts/bench runs the benchmarks as the tests run: in a private HOME and
# session bus, so that a benchmark that writes its defaults (the live upload
# rate, say) never changes the user's own. The benchmark program and the
# build are stand-ins.
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build/bench" "$work/tools" "$work/home"
: >"$work/build/build.ninja"
printf '#!/bin/sh\nexit 0\n' >"$work/tools/cmake"
cat >"$work/build/bench/nuvaro_bench" <<'BENCH'
#!/bin/sh
case "$1" in --benchmark_list_tests) echo stand-in; exit 0 ;; esac
echo "bench home: $HOME"
echo "bench bus: $DBUS_SESSION_BUS_ADDRESS"
mkdir -p "$HOME/.config" && echo written >"$HOME/.config/bench-defaults"
BENCH
chmod +x "$work/tools/cmake" "$work/build/bench/nuvaro_bench"

bus="unix:path=$work/not-a-bus"
output=$(env HOME="$work/home" DBUS_SESSION_BUS_ADDRESS="$bus" PATH="$work/tools:$PATH" \
  NUVARO_BENCH_BUILD_DIR="$work/build" "$root/scripts/bench" 2>&1)
home=$(sed -n 's/^bench home: //p' <<<"$output")
if [ -z "$home" ] || [ "$home" = "$work/home" ]; then
  echo "the benchmarks ran with the user's HOME: $output"
  exit 1
fi
if grep -qxF "bench bus: $bus" <<<"$output"; then
  echo "the benchmarks ran on the user's session bus: $output"
  exit 1
fi
if [ -e "$work/home/.config/bench-defaults" ]; then
  echo "a benchmark wrote into the user's HOME"
  exit 1
fi
