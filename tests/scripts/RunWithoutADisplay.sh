#!/usr/bin/env bash
# scripts/run with neither an X display nor a session bus: it starts the
# display first, so that the bus it then starts hands DISPLAY to the
# services it starts on demand (the notification daemon fails without it).
# The application is a stand-in that reads the bus's environment.
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build/Nuvaro Desktop.app/Contents/MacOS"
cat >"$work/build/Nuvaro Desktop.app/Contents/MacOS/nuvaro-desktop" <<'APP'
#!/bin/sh
bus=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.DBus | awk '/uint32/ { print $2 }')
echo "application display: $DISPLAY"
echo "bus display: $(tr '\0' '\n' <"/proc/$bus/environ" | sed -n 's/^DISPLAY=//p')"
APP
chmod +x "$work/build/Nuvaro Desktop.app/Contents/MacOS/nuvaro-desktop"

output=$(env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$work" NUVARO_RUN_INNER=1 NUVARO_BUILD_DIR="$work/build" \
  "$root/scripts/run" 2>&1)
display=$(sed -n 's/^application display: //p' <<<"$output")
if [ -z "$display" ]; then
  echo "run started the application without a display: $output"
  exit 1
fi
if ! grep -qxF "bus display: $display" <<<"$output"; then
  echo "the bus run started does not know the display: $output"
  exit 1
fi
