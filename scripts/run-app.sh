#!/usr/bin/env bash
# Starts KivaloVk. With no Tallux device attached it runs in demo mode, with the
# device simulator on a pseudo-terminal. Extra arguments go to the program.
set -euo pipefail
build=${1:-build}
shift || true
bin="$build/bin"
if [ -x "$bin/KivaloVk" ]; then
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "note: no display found (DISPLAY is not set); the window cannot be shown." >&2
  fi
  if [ -x "$bin/kivalo-device" ] && "$bin/kivalo-device" find >/dev/null 2>&1; then
    exec "$bin/KivaloVk" "$@"
  fi
  exec "$bin/KivaloVk" --simulate "$@"
fi
echo "KivaloVk is not built yet; here is the results tool instead:" >&2
exec "$bin/kivalo-results" --help
