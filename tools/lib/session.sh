# shellcheck shell=bash
# Sourced by tools/demo: a display, a sound server and a session bus for the
# player, each started only when the machine has none, and stopped again by
# sorvane_stop_session.  What is started keeps its files in the directory
# given to sorvane_session_begin.
#
#   sorvane_session_begin ROOT DIR  the repository and the session's directory
#   sorvane_start_display           a virtual display (Xvfb) unless a display works
#   sorvane_start_sound             a private PulseAudio daemon unless a sound
#                                   server answers
#   sorvane_start_bus               a private session bus when there is none and
#                                   the display is the virtual one
#   sorvane_stop_session            stops all of it, the last started first
#
# Each start says what it started on standard output.  The display, the
# sound server and the bus are exported to the player as DISPLAY,
# PULSE_SERVER and DBUS_SESSION_BUS_ADDRESS.  SORVANE_SESSION_DISPLAY is set
# when the display is the virtual one.

sorvane_session_root=""
sorvane_session_dir=""
sorvane_xvfb_pid=""
sorvane_bus_pid=""
sorvane_sound_started=""
SORVANE_SESSION_DISPLAY=""

sorvane_session_say() { echo "tools/demo: $*" || true; }

sorvane_session_begin() {
  sorvane_session_root="$1"
  sorvane_session_dir="$2"
}

# True while the process runs; a child that has ended but is not yet waited
# for counts as ended.
sorvane_alive() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "${state#Z}" = "$state" ]
}

# Ends a process with SIGTERM, and with SIGKILL when it is still there after
# SECONDS (default 20); a child of this shell is waited for.
sorvane_stop_process() {
  local pid="$1" seconds="${2:-20}" i
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < seconds * 10; i++)); do
    sorvane_alive "$pid" || break
    sleep 0.1
  done
  sorvane_alive "$pid" && kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
}

sorvane_display_works() {
  [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null 2>&1 && xdpyinfo >/dev/null 2>&1
}

sorvane_start_display() {
  if sorvane_display_works || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    return 0
  fi
  command -v Xvfb >/dev/null || { echo "tools/demo: Xvfb is not installed (run tools/setup)" >&2; return 1; }
  # Xvfb writes the display number it locked once it accepts connections.
  local number="$sorvane_session_dir/display" i
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$number" </dev/null >/dev/null 2>&1 &
  sorvane_xvfb_pid=$!
  for ((i = 0; i < 150; i++)); do
    grep -q '^[0-9]' "$number" 2>/dev/null && break
    sorvane_alive "$sorvane_xvfb_pid" || break
    sleep 0.1
  done
  grep -q '^[0-9]' "$number" 2>/dev/null || { echo "tools/demo: could not start Xvfb" >&2; return 1; }
  DISPLAY=":$(head -n1 "$number")"
  export DISPLAY
  unset XAUTHORITY
  SORVANE_SESSION_DISPLAY="$DISPLAY"
  sorvane_session_say "no display found: started a virtual display (Xvfb) on $DISPLAY"
}

sorvane_start_sound() {
  if timeout 5 pactl info >/dev/null 2>&1; then
    return 0
  fi
  local out="$sorvane_session_dir/sound.env"
  # Marked before it starts: a start cut short is stopped all the same.
  sorvane_sound_started=1
  "$sorvane_session_root/tools/sound-server" start --dir "$sorvane_session_dir/snd" >"$out" ||
    { echo "tools/demo: could not start a sound server" >&2; return 1; }
  eval "$(grep '^export ' "$out")"
  sorvane_session_say "no sound server found: started a private PulseAudio daemon with a null sink at $PULSE_SERVER"
}

# A virtual display has no session bus: the player's media controls (MPRIS)
# and title notifications get one of their own, instead of one that D-Bus
# would start for the display and leave running.
sorvane_start_bus() {
  if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -z "$SORVANE_SESSION_DISPLAY" ]; then
    return 0
  fi
  command -v dbus-daemon >/dev/null || return 0
  local address="unix:path=$sorvane_session_dir/bus" i
  dbus-daemon --session --nofork --nopidfile --address="$address" </dev/null >/dev/null 2>&1 &
  sorvane_bus_pid=$!
  for ((i = 0; i < 100; i++)); do
    [ -S "$sorvane_session_dir/bus" ] && break
    sorvane_alive "$sorvane_bus_pid" || break
    sleep 0.1
  done
  [ -S "$sorvane_session_dir/bus" ] || { echo "tools/demo: could not start a session bus" >&2; return 1; }
  export DBUS_SESSION_BUS_ADDRESS="$address"
  sorvane_session_say "no session bus: started one for the player at $DBUS_SESSION_BUS_ADDRESS"
}

sorvane_stop_session() {
  if [ -n "$sorvane_bus_pid" ]; then
    sorvane_stop_process "$sorvane_bus_pid" 5
    sorvane_bus_pid=""
  fi
  if [ -n "$sorvane_sound_started" ]; then
    "$sorvane_session_root/tools/sound-server" stop --dir "$sorvane_session_dir/snd" >/dev/null 2>&1 || true
    sorvane_sound_started=""
  fi
  if [ -n "$sorvane_xvfb_pid" ]; then
    sorvane_stop_process "$sorvane_xvfb_pid" 5
    sorvane_xvfb_pid=""
  fi
}
