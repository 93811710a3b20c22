#!/usr/bin/env bash
# scripts/run --local end to end, with its own X display: a link handed over
# from outside signs the sample user in (the keychain of the run holds the
# sign-in, the caller's does not) and posts a web notification that the run's
# notification daemon shows; the sign-in mounts the sample drive in the
# run's folder and a file copied into it reaches the fake drive; the run has
# a sound server of its own with a microphone, its share links open a page
# of the file, its storage page is its own and the sample user has a
# greeting clip; Ctrl+C then stops every
# process of the run and leaves nothing mounted.
set -euo pipefail
root=$1
build=$2
out=$(mktemp -d)
run=""
cleanup() {
  [ -n "$run" ] && kill -KILL -- "-$run" 2>/dev/null || true
  rm -rf "$out"
}
trap cleanup EXIT
fail() {
  echo "$*"
  echo "--- scripts/run --local said:"
  cat "$out/run.log"
  if [ -n "${work:-}" ] && [ -f "$work/desktop.log" ]; then
    echo "--- the application's log:"
    tail -n 40 "$work/desktop.log"
  fi
  exit 1
}
# until SECONDS COMMAND...: true once COMMAND succeeds, polling.
until_true() {
  local limit=$1
  shift
  for _ in $(seq 1 $((limit * 5))); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}
in_run() { (. "$work/env" && "$@"); }

# In a process group of its own, so that Ctrl+C can be sent to it as a
# terminal does, and with Ctrl+C not ignored, as in a terminal's foreground
# (bash starts background commands with it ignored).
env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS NUVARO_RUN_INNER=1 NUVARO_BUILD_DIR="$build" \
  perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die "$ARGV[0]: $!\n"' \
  setsid "$root/scripts/run" --local >"$out/run.log" 2>&1 &
run=$!

until_true 60 grep -q "Ctrl+C stops everything" "$out/run.log" || fail "run --local did not get ready"
work=$(sed -n 's/^run --local: everything of this run lives in //p' "$out/run.log")
[ -d "$work" ] && [ -f "$work/env" ] || fail "run --local printed no folder of its own"
base=$(. "$work/env" && echo "$NUVARO_WEB_APP_URL")
case $base in https://127.0.0.1:*/) ;; *) fail "the web app is not the fake on 127.0.0.1 over https: $base" ;; esac
grep -q "^export DBUS_SESSION_BUS_ADDRESS=.*$work" "$work/env" || fail "the run's bus is not in its folder"

# The application owns its name on the run's bus; a second start hands it a
# link and ends.
owner() { in_run dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.NameHasOwner string:com.corby.works.nuvarodesktop 2>/dev/null | grep -q true; }
until_true 60 owner || fail "the application did not start"
in_run timeout 60 nuvaro-desktop "${base}?do=sign-in,notify" || fail "the second start did not hand its link over"

signed_in() { in_run secret-tool lookup service com.corby.works.nuvarodesktop account nuvaro_auth_tokens \
  2>/dev/null | grep -q '"refreshToken":"local-sample-refresh-token"'; }
until_true 60 signed_in || fail "the sample user's sign-in never reached the run's keychain"
if secret-tool lookup service com.corby.works.nuvarodesktop account nuvaro_auth_tokens 2>/dev/null \
  | grep -q local-sample-refresh-token; then
  fail "the sign-in reached the caller's keychain"
fi

# Signed in, the sample drive shows as a folder inside the run's own
# folder; a file copied into it reaches the fake drive.
mounted() { grep -qF " $work/home/Nuvaro\040Drive " /proc/mounts; }
until_true 60 mounted || fail "the drive was not mounted in $work/home/Nuvaro Drive"
until_true 30 test -f "$work/home/Nuvaro Drive/Welcome.txt" || fail "the sample drive's files do not show: $(ls -la "$work/home/Nuvaro Drive" 2>&1)"
marker="copied into the drive $(date +%s%N)"
printf '%s\n' "$marker" >"$out/copied.txt"
cp "$out/copied.txt" "$work/home/Nuvaro Drive/" || fail "a file could not be copied into the drive"
uploaded() { grep -rqsF "$marker" "$work/service"; }
until_true 60 uploaded || fail "the file copied into the drive never reached the fake drive"

# The run's own sound server, its virtual microphone the default source.
case $(in_run printenv PULSE_SERVER) in "unix:$work/"*) ;; *) fail "the run's sound server is not in its folder" ;; esac
in_run pactl info 2>/dev/null | grep -qx "Default Source: microphone" \
  || fail "the run's sound server has no default microphone: $(in_run pactl info 2>&1)"
in_run pactl list short sources 2>/dev/null | grep -q $'\tmicrophone\t' || fail "no microphone source"

# What a browser gets from the fake: a shared picture's page shows it, and
# the storage page is its own. fetch URL [JSON BODY]: the status, then the body.
fetch() {
  in_run python3 -c '
import os, ssl, sys, urllib.error, urllib.request
context = ssl.create_default_context(cafile=os.environ["NUVARO_EXTRA_CA_FILE"])
body = sys.argv[2].encode() if len(sys.argv) > 2 else None
headers = {"Content-Type": "application/json", "Authorization": "Bearer local"} if body else {}
try:
    answer = urllib.request.urlopen(urllib.request.Request(sys.argv[1], body, headers), context=context, timeout=30)
    status, text = answer.status, answer.read()
except urllib.error.HTTPError as error:
    status, text = error.code, error.read()
print(status)
sys.stdout.write(text.decode("utf-8", "replace"))
' "$@"
}
# rpc NAME JSON: the body of the RPC's answer; field KEY and named NAME read
# one from stdin: the answer's KEY, the id of its listed item NAME.
rpc() { fetch "${base}rpc/$1" "$2" | tail -n +2; }
field() { python3 -c 'import json, sys; print(json.load(sys.stdin)[sys.argv[1]])' "$1"; }
named() { python3 -c 'import json, sys; print(next(r["id"] for r in json.load(sys.stdin)["items"] if r["name"] == sys.argv[1]))' "$1"; }
pictures=$(rpc drive_sync_list '{"p_folder_id": null, "p_cursor": null, "p_limit": null}' | named Pictures) \
  || fail "the sample drive has no Pictures folder"
sunrise=$(rpc drive_sync_list "{\"p_folder_id\": \"$pictures\", \"p_cursor\": null, \"p_limit\": null}" | named Sunrise.svg) \
  || fail "the sample drive has no Pictures/Sunrise.svg"
link=$(rpc files_create_public_link "{\"p_file_id\": \"$sunrise\"}" | field share_url) || fail "no share link was made"
fetch "$link" >"$out/share.html"
[ "$(head -n1 "$out/share.html")" = 200 ] || fail "the share link answered $(head -n1 "$out/share.html")"
picture=$(sed -n 's/.*<img [^>]*src="\([^"]*\)".*/\1/p' "$out/share.html" | sed 's/&amp;/\&/g')
[ -n "$picture" ] || fail "the share link's page shows no picture: $(cat "$out/share.html")"
fetch "$picture" | tail -n +2 | cmp -s - "$root/resources/local/drive/Pictures/Sunrise.svg" \
  || fail "the share link's picture is not the shared file"
fetch "${base}storage" >"$out/storage.html"
{ [ "$(head -n1 "$out/storage.html")" = 200 ] && grep -q "<h1>Storage" "$out/storage.html"; } \
  || fail "the storage page is not one of its own: $(cat "$out/storage.html")"

# The sample user's greeting: "my_greetings" lists one clip of its own on
# the fake, which serves it as audio.
clip=$(rpc my_greetings '{}' | python3 -c 'import json, sys; a = json.load(sys.stdin); assert a["status"] == "ready"; print(a["clips"][0]["url"])') \
  || fail "my_greetings lists no clip of the sample user's"
case $clip in "${base}"*) ;; *) fail "the greeting clip is not on the fake: $clip" ;; esac
in_run python3 -c '
import os, ssl, sys, urllib.request
context = ssl.create_default_context(cafile=os.environ["NUVARO_EXTRA_CA_FILE"])
answer = urllib.request.urlopen(sys.argv[1], context=context, timeout=30)
body = answer.read()
sys.exit(0 if answer.status == 200 and answer.headers["Content-Type"] == "audio/mpeg" and len(body) > 1000 else 1)
' "$clip" || fail "the greeting clip is not served"

# Shown now, or shown and already expired into the history.
listed() { in_run dunstctl history 2>/dev/null | grep -q "Hello from the local Nuvaro"; }
shown() { [ "$(in_run dunstctl count displayed 2>/dev/null || echo 0)" -ge 1 ] || listed; }
until_true 60 shown || fail "no notification was shown"
in_run dunstctl close-all
until_true 10 listed || fail "the notification shown was not the page's: $(in_run dunstctl history)"

# The run's processes, by the folder they all carry in their environment.
left() {
  local file
  for file in /proc/[0-9]*/environ; do
    tr '\0' '\n' <"$file" | grep -qxF "NUVARO_LOCAL_DIR=$work" && echo "${file%/environ}"
  done 2>/dev/null
  return 0
}
[ -n "$(left)" ] || fail "the run's processes cannot be told apart"

# Ctrl+C goes to the terminal's process group: the script alone gets it,
# not the application, its drive host or the display, which the script
# stops in order (the application first). Had they got it too, the drive host
# would end first and be started again during the shutdown, or the
# application would lose its display.
drive=$(in_run dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.GetConnectionUnixProcessID string:com.corby.works.nuvarodesktop.Drive 2>/dev/null \
  | awk '/uint32/ { print $2 }')
[ -n "$drive" ] || fail "no drive host serves the drive"
for dir in $(left); do
  pid=${dir#/proc/}
  [ "$pid" = "$run" ] && continue
  [ "$(ps -o pgid= -p "$pid" | tr -d ' ')" != "$run" ] \
    || fail "Ctrl+C would reach $(tr '\0' ' ' <"$dir/cmdline") as well as the script"
done

# Ctrl+C: the run ends, and so does every process it started.
kill -INT -- "-$run"
ended() { local state; state=$(ps -o stat= -p "$run" 2>/dev/null || true); [ -z "$state" ] || [[ $state == Z* ]]; }
until_true 30 ended || fail "run --local did not end after Ctrl+C"
status=0
wait "$run" || status=$?
[ "$status" -eq 130 ] || fail "run --local ended with $status after Ctrl+C"
run=""
until_true 15 eval '[ -z "$(left)" ]' || fail "processes of the run still run: $(for p in $(left); do tr '\0' ' ' <"$p/cmdline"; echo; done)"
grep -q "stopped; its files stay in $work" "$out/run.log" || fail "run --local did not say where its files stay"
if grep -q "X11 connection broke" "$work/desktop.log"; then
  fail "the application lost its display before it was stopped"
fi
if grep -q "the drive host ended; starting it again" "$work/desktop.log"; then
  fail "the drive host ended before the application and was started again"
fi
if grep -qF " $work/" /proc/mounts; then
  fail "something of the run is still mounted: $(grep -F " $work/" /proc/mounts)"
fi
rm -rf "$work"
