#!/usr/bin/env bash
# cmake --install puts the application's bundle under lib/ with
# bin/nuvaro-desktop a link to its executable, so that the executable's own
# path (/proc/self/exe) names the bundle however it is started; the drive
# host sits among the bundle's host-only executables.
set -euo pipefail
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
prefix="$work/stage/usr"
contents="$prefix/lib/nuvaro-desktop/Nuvaro Desktop.app/Contents"
fail() {
  echo "$1"
  exit 1
}
[ -L "$prefix/bin/nuvaro-desktop" ] || fail "bin/nuvaro-desktop is not a link"
[ "$(readlink "$prefix/bin/nuvaro-desktop")" = "../lib/nuvaro-desktop/Nuvaro Desktop.app/Contents/MacOS/nuvaro-desktop" ] ||
  fail "bin/nuvaro-desktop links to $(readlink "$prefix/bin/nuvaro-desktop")"
[ "$(readlink -f "$prefix/bin/nuvaro-desktop")" = "$(readlink -f "$contents/MacOS/nuvaro-desktop")" ] ||
  fail "the link does not reach the bundle's executable"
[ -x "$contents/MacOS/nuvaro-desktop" ] || fail "no executable in the bundle"
[ -x "$contents/PlugIns/nuvaro-drive" ] || fail "no drive host among the bundle's PlugIns"
for icon in AppIcon.svg AppIcon.icns AppIcon.png; do
  [ -s "$contents/Resources/$icon" ] || fail "no $icon in the bundle's Resources"
done
[ ! -e "$prefix/bin/nuvaro-drive" ] || fail "the drive host is installed outside the bundle too"
python3 - "$contents/Info.json" <<'PY' || fail "Info.json is not as expected"
import json, sys
info = json.load(open(sys.argv[1]))
assert info["CFBundleIdentifier"] == "com.corby.works.nuvarodesktop", info
assert info["CFBundleExecutable"] == "nuvaro-desktop", info
assert info["CFBundleShortVersionString"].count(".") == 2, info
assert info["CFBundleURLTypes"][0]["CFBundleURLSchemes"] == ["nuvarodesktop"], info
PY
