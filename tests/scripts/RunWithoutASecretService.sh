#!/usr/bin/env bash
# scripts/run on a session bus where no Secret Service can answer (no
# service can be started on it): it says so once and starts the application
# anyway. The application is a stand-in.
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build/Nuvaro Desktop.app/Contents/MacOS"
printf '#!/bin/sh\necho "application started"\n' >"$work/build/Nuvaro Desktop.app/Contents/MacOS/nuvaro-desktop"
chmod +x "$work/build/Nuvaro Desktop.app/Contents/MacOS/nuvaro-desktop"
cat >"$work/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

output=$(dbus-run-session --config-file="$work/bus.conf" -- \
  env NUVARO_RUN_INNER=1 NUVARO_BUILD_DIR="$work/build" DISPLAY=:0 "$root/scripts/run" 2>&1)
if [ "$(grep -c "Secret Service" <<<"$output")" -ne 1 ]; then
  echo "run does not say once that no Secret Service answers: $output"
  exit 1
fi
if ! grep -q "application started" <<<"$output"; then
  echo "run did not start the application: $output"
  exit 1
fi
