#!/usr/bin/env bash
# scripts/install-deps as a user: without sudo it says what to run as root
# and fails; with sudo, apt's progress reaches the terminal. dpkg-query,
# apt-get, id and sudo are stand-ins; one package is missing.
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin
mkdir -p "$bin"
for tool in bash env grep cat; do
  ln -s "$(command -v "$tool")" "$bin/$tool"
done
stand_in() {
  printf '#!/bin/bash\n%s\n' "$2" >"$bin/$1"
  chmod +x "$bin/$1"
}
stand_in id 'echo 1000'
stand_in dpkg-query '[ "${!#}" = qt6-webengine-dev ] && exit 1; printf "install ok installed"'
stand_in apt-get 'echo "apt-get progress: $*"'

if output=$(PATH=$bin "$root/scripts/install-deps" 2>&1); then
  echo "install-deps succeeded without sudo: $output"
  exit 1
fi
if ! grep -q "apt-get install -y qt6-webengine-dev" <<<"$output"; then
  echo "install-deps does not say what to run: $output"
  exit 1
fi

stand_in sudo 'exec "$@"'
if ! output=$(PATH=$bin "$root/scripts/install-deps" 2>&1); then
  echo "install-deps failed with sudo: $output"
  exit 1
fi
if ! grep -q "apt-get progress: install -y qt6-webengine-dev" <<<"$output"; then
  echo "apt's output is hidden: $output"
  exit 1
fi
