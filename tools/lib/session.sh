# Sourced by tools/demo: makes sure a display and a sound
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
  command -v Xvfb >/dev/null || { echo "Xvfb is not installed (run tools/setup)" >&2; return 1; }
  # Xvfb picks a free display number itself and writes it to the pipe once
  # it accepts clients.
  local fifo number=""
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/sorvane-displayfd.XXXXXX")
  mkfifo -m 600 "$fifo" || return 1
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" </dev/null >/dev/null 2>&1 &
  SORVANE_XVFB_PID=$!
  read -r -t 30 number <"$fifo" || true
  rm -f "$fifo"
  case "$number" in
    '' | *[!0-9]*)
      kill "$SORVANE_XVFB_PID" 2>/dev/null || true
      SORVANE_XVFB_PID=""
      echo "could not start Xvfb" >&2
      return 1
      ;;
  esac
  export DISPLAY=":${number}"
  SORVANE_SESSION_NOTES+="no display found: started a virtual display (Xvfb) on ${DISPLAY}. "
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
