# Where the "sound" and "station" fixtures of this build tree run.  Short
# paths under /tmp: a socket's path must fit in 108 bytes wherever the build
# tree lives.
string(MD5 sorvane_run_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${sorvane_run_hash}" 0 10 sorvane_run_hash)
set(SORVANE_SOUND_DIR "/tmp/sorvane-snd-${sorvane_run_hash}")
set(SORVANE_STATION_DIR "/tmp/sorvane-stn-${sorvane_run_hash}")
# For sorvane_add_test(... FIXTURES sound station ENVIRONMENT ${SORVANE_FIXTURE_ENVIRONMENT}).
set(SORVANE_FIXTURE_ENVIRONMENT
  "PULSE_SERVER=unix:${SORVANE_SOUND_DIR}/native"
  "SORVANE_STATION_DIR=${SORVANE_STATION_DIR}")
