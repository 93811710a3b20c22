# Shared helpers of scripts/run and scripts/test: a private X display and the
# desktop services the application talks to.

# Services started here run in sessions of their own (setsid), off the
# terminal's process group: Ctrl+C reaches only the script, which stops the
# application before the display and services it uses.

# start_xvfb DIR: starts Xvfb on a free display, exports DISPLAY and records
# the server's pid in DIR/xvfb.pid.
start_xvfb() {
  local dir=$1
  : >"$dir/display"
  setsid Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset \
    3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  echo $! >"$dir/xvfb.pid"
  for _ in $(seq 1 100); do
    [ -s "$dir/display" ] && break
    sleep 0.1
  done
  if [ ! -s "$dir/display" ]; then
    echo "Xvfb did not start; see $dir/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$(head -n1 "$dir/display")"
}

# wait_for_bus_name NAME: true once NAME has an owner on the session bus
# (up to five seconds).
wait_for_bus_name() {
  for _ in $(seq 1 50); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q true && return 0
    sleep 0.1
  done
  return 1
}

# secret_service_answers: true when a Secret Service answers on the current
# session bus within five seconds (the bus may start one first).
secret_service_answers() {
  dbus-send --session --print-reply --reply-timeout=5000 --dest=org.freedesktop.secrets \
    /org/freedesktop/secrets org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1
}

# start_keyring [PASSWORD]: starts a gnome-keyring daemon with only the
# Secret Service component on the current session bus, its login keyring
# unlocked (with PASSWORD when it is made).
start_keyring() {
  local out
  out=$(printf '%s' "${1:-nuvaro-test}" | setsid gnome-keyring-daemon --unlock --components=secrets 2>/dev/null) || return 1
  local var
  for var in $(printf '%s\n' "$out" | grep '=' || true); do
    export "${var?}"
  done
  wait_for_bus_name org.freedesktop.secrets && return 0
  echo "the keyring daemon did not start" >&2
  return 1
}

# start_notifier DIR: a freedesktop notification daemon on the session bus.
start_notifier() {
  local dir=$1
  setsid dunst >"$dir/dunst.log" 2>&1 &
  echo $! >"$dir/dunst.pid"
  wait_for_bus_name org.freedesktop.Notifications && return 0
  echo "the notification daemon did not start; see $dir/dunst.log" >&2
  return 1
}

# start_pulse DIR: a PulseAudio server of its own in $XDG_RUNTIME_DIR/pulse
# (none of the machine's configured modules), in a session of its own;
# exports PULSE_SERVER, writes its log to DIR/pulse.log and its pid to
# DIR/pulse.pid. Its null sink "speakers" is the default output; the source
# "microphone" is the default input, a virtual microphone that hears silence
# until something plays into the sink "microphone-in" (paplay
# --device=microphone-in FILE).
start_pulse() {
  local dir=$1 runtime=$XDG_RUNTIME_DIR/pulse
  mkdir -p -m 0700 "$runtime"
  PULSE_RUNTIME_PATH=$runtime setsid pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --realtime=no --high-priority=no --use-pid-file=no --system=no \
    "--load=module-native-protocol-unix auth-anonymous=1 socket=$runtime/native" \
    "--load=module-null-sink sink_name=speakers sink_properties=device.description=Speakers" \
    "--load=module-null-sink sink_name=microphone-in sink_properties=device.description=Microphone-input" \
    "--load=module-remap-source master=microphone-in.monitor source_name=microphone source_properties=device.description=Microphone" \
    >"$dir/pulse.log" 2>&1 &
  echo $! >"$dir/pulse.pid"
  export PULSE_SERVER="unix:$runtime/native"
  for _ in $(seq 1 100); do
    if pactl info >/dev/null 2>&1; then
      pactl set-default-sink speakers && pactl set-default-source microphone && return 0
      break
    fi
    sleep 0.1
  done
  echo "PulseAudio did not start; see $dir/pulse.log" >&2
  return 1
}

# bus_name_pid NAME: the process id of NAME's owner on the session bus.
bus_name_pid() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID "string:$1" 2>/dev/null | awk '/uint32/ { print $2 }'
}

stop_pidfile() {
  [ -f "$1" ] && kill "$(cat "$1")" 2>/dev/null || true
}
