#!/usr/bin/env bash
# The measuring keys under a real X server (Xvfb) with real key events (xdotool): KivaloVk in
# demo mode; each menu is opened with Alt and closed with Escape, then Enter and Space must
# reach the measurement (the simulated athlete's jump appears in the log pane's lines); a held
# Enter (the server's auto-repeat) must arm once and keep the link.
# Usage: measure_keys_x11.sh KIVALOVK SETTINGS_TEMPLATE
# Exit 77 (skipped) only when Xvfb, xvfb-run, xauth or xdotool is not installed.
set -euo pipefail
program=$1
template=$2
# shellcheck source=x11_session.sh
source "$(dirname "$0")/x11_session.sh"
# The settings of a new file with a subject name, so that the conditions dialog is accepted.
iconv -f CP932 -t UTF-8 "$template" | sed 's/^被験者名:\r$/被験者名:keys\r/' |
  iconv -f UTF-8 -t CP932 >"$XDG_CONFIG_HOME/Varnook/Kivalo/Kivalo.ini"

log=$work/kivalo.log
QT_QPA_PLATFORM=xcb QT_LOGGING_RULES="kivalo.status.info=true" \
  "$program" --simulate --auto-answer --instance-name "KivaloVkX11-$$" >"$log" 2>&1 &
app_pid=$!

fail() {
  echo "FAIL: $*"
  echo "---- program output"
  cat "$log"
  exit 1
}
jumps() { grep -c 'Capture\[3\], Time' "$log" || true; }
wait_for() { # seconds, then a command that must succeed
  local limit=$1
  shift
  for _ in $(seq $((limit * 10))); do
    if "$@"; then return 0; fi
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
    sleep 0.1
  done
  return 1
}
configured() { [ "$(grep -c 'Reply\[1\], OK' "$log" || true)" -ge 2 ]; }
wait_for 90 configured || fail "the link to the simulated device did not open"
window=$(xdotool search --sync --name '^Kivalo - KivaloVk$' | head -n 1)
[ -n "$window" ] || fail "no main window"
xdotool windowfocus --sync "$window" || true
sleep 1

# One measuring key after a menu was opened and closed with Escape: a jump follows.
measure_after_menu() {
  local menu=$1 key=$2 before
  before=$(jumps)
  xdotool key "alt+$menu"
  sleep 0.4
  xdotool key Escape
  sleep 0.4
  xdotool key "$key"
  jumped() { [ "$(jumps)" -gt "$before" ]; }
  wait_for 10 jumped || fail "$key after the Alt+$menu menu and Escape did not reach the measurement"
  echo "ok: $key after Alt+$menu, Escape"
}
for menu in f s h; do
  measure_after_menu "$menu" Return
  measure_after_menu "$menu" space
done

# A held Enter: the server repeats it; one arming, the link stays and the jump comes.
before=$(jumps)
xdotool key alt+f
sleep 0.4
xdotool key Escape
sleep 0.4
xdotool keydown Return
sleep 1.5
xdotool keyup Return
held_jump() { [ "$(jumps)" -gt "$before" ]; }
wait_for 10 held_jump || fail "no jump after a held Enter"
sleep 0.5
if grep -q '通信障害' "$log"; then fail "the link broke"; fi
echo "ok: held Enter"
echo "PASS"
