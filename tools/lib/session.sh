# Sourced by tools/demo and tools/test: makes sure a display and a sound
# server are there, starting private ones when the machine has none.
# Sets SORVANE_SESSION_NOTES to what was started.

SORVANE_SESSION_NOTES=""

sorvane_display_works() {
  [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null 2>&1 && xdpyinfo >/dev/null 2>&1
}

sorvane_start_display() {
  if sorvane_display_works || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    return 0
  fi
  local n
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ]; then
      Xvfb ":${n}" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
      SORVANE_XVFB_PID=$!
      export DISPLAY=":${n}"
      local i
      for i in $(seq 1 50); do
        if xdpyinfo >/dev/null 2>&1; then
          SORVANE_SESSION_NOTES+="no display found: started a virtual display (Xvfb) on ${DISPLAY}. "
          return 0
        fi
        sleep 0.1
      done
      kill "$SORVANE_XVFB_PID" 2>/dev/null || true
    fi
  done
  echo "could not start Xvfb" >&2
  return 1
}

sorvane_start_sound() {
  local root="$1"
  if pactl info >/dev/null 2>&1; then
    return 0
  fi
  local out
  out=$("$root/tools/sound-server" start) || { echo "could not start a sound server" >&2; return 1; }
  eval "$(printf '%s\n' "$out" | grep '^export ')"
  SORVANE_SESSION_NOTES+="no sound server found: started a private PulseAudio daemon with a null sink. "
  SORVANE_STARTED_SOUND=1
}

sorvane_stop_session() {
  local root="$1"
  if [ -n "${SORVANE_STARTED_SOUND:-}" ]; then
    "$root/tools/sound-server" stop >/dev/null 2>&1 || true
  fi
  if [ -n "${SORVANE_XVFB_PID:-}" ]; then
    kill "$SORVANE_XVFB_PID" 2>/dev/null || true
  fi
}
