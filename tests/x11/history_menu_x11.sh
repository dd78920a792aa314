#!/usr/bin/env bash
# The history window opened from the menu as an operator would, under a real X server (Xvfb)
# with real key and mouse events (xdotool): KivaloVk in demo mode, started afresh for each
# way in, which must bring up the window titled "記録の履歴 - KivaloVk":
#   keys:  Alt+A opens the 記録 menu, H (the item's mnemonic) chooses 記録の履歴;
#   enter: Alt+A, then Enter on the item the menu opens with;
#   mouse: a click on the 記録 menu title, then a click on the 記録の履歴 item.
# Usage: history_menu_x11.sh KIVALOVK SETTINGS_TEMPLATE
# Exit 77 (skipped) only when Xvfb, xvfb-run, xauth or xdotool is not installed.
set -euo pipefail
program=$1
template=$2
# shellcheck source=x11_session.sh
source "$(dirname "$0")/x11_session.sh"
settings=$XDG_CONFIG_HOME/Varnook/Kivalo/Kivalo.ini
# The settings of a new file with a subject name, so that the conditions dialog is accepted.
iconv -f CP932 -t UTF-8 "$template" | sed 's/^被験者名:\r$/被験者名:history\r/' |
  iconv -f UTF-8 -t CP932 >"$work/settings.ini"

log=$work/kivalo.log
history_title='^記録の履歴 - KivaloVk$'
main_title='^Kivalo - KivaloVk$'

fail() {
  echo "FAIL: $*"
  echo "---- program output"
  cat "$log"
  exit 1
}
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
# X Y WIDTH HEIGHT of a window.
geometry() {
  xdotool getwindowgeometry --shell "$1" |
    awk -F= '{v[$1] = $2} END {print v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]}'
}
configured() { [ "$(grep -c 'Reply\[1\], OK' "$log" || true)" -ge 2 ]; }
history_shown() { xdotool search --onlyvisible --name "$history_title" >/dev/null 2>&1; }

# Starts the program with fresh settings, waits until the start-up dialogs are through and
# the link is open, and focuses the main window (printed: its id).
main_window=
start_program() {
  cp "$work/settings.ini" "$settings"
  QT_QPA_PLATFORM=xcb QT_LOGGING_RULES="kivalo.status.info=true" \
    "$program" --simulate --auto-answer --instance-name "KivaloVkHistoryX11-$$" >"$log" 2>&1 &
  app_pid=$!
  wait_for 90 configured || fail "the link to the simulated device did not open"
  main_window=$(xdotool search --sync --onlyvisible --name "$main_title" | head -n 1)
  [ -n "$main_window" ] || fail "no main window"
  if history_shown; then fail "the history window is there before the menu was used"; fi
  xdotool windowfocus --sync "$main_window" || true
  sleep 1
}

# The history window must come up (visible, with its title and a real size).
expect_history() {
  local how=$1 window x y width height
  wait_for 10 history_shown || fail "$how: no history window"
  window=$(xdotool search --onlyvisible --name "$history_title" | head -n 1)
  read -r x y width height <<<"$(geometry "$window")"
  if [ "$width" -lt 400 ] || [ "$height" -lt 300 ]; then
    fail "$how: history window ${width}x${height} at $x,$y"
  fi
  echo "ok: $how opens the history window (${width}x${height})"
}

# The menu popup that is open now (an override-redirect window of the program other than
# the main window): prints X Y of its top left corner.
open_popup_corner() {
  local id x y width height
  for id in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
    [ "$id" = "$main_window" ] && continue
    read -r x y width height <<<"$(geometry "$id")"
    # The popup is far smaller than the main window and the history window.
    if [ "$width" -lt 600 ] && [ "$height" -lt 400 ]; then
      echo "$x $y"
      return 0
    fi
  done
  return 1
}

# 1. Keyboard: Alt+A, then the item's mnemonic H.
start_program
xdotool key alt+a
sleep 0.5
xdotool key h
expect_history "Alt+A, H"
stop_program

# 2. Keyboard: Alt+A, then Enter on the first item.
start_program
xdotool key alt+a
sleep 0.5
xdotool key Return
expect_history "Alt+A, Enter"

# Where the 記録 menu opens tells where its title is: the popup starts at the title's left
# edge, just under the menu bar.
xdotool key Escape
sleep 0.2
xdotool windowfocus --sync "$main_window" || true
xdotool key alt+a
sleep 0.5
corner=$(open_popup_corner) || fail "the 記録 menu did not open with Alt+A"
read -r popup_x popup_y <<<"$corner"
read -r main_x main_y _ _ <<<"$(geometry "$main_window")"
title_dx=$((popup_x - main_x + 12))
title_dy=$((popup_y - main_y - 8))
xdotool key Escape
sleep 0.3
xdotool key Escape
sleep 0.3
stop_program

# 3. Mouse: a click on the menu title, then on the first item of the menu it opens.
start_program
read -r main_x main_y _ _ <<<"$(geometry "$main_window")"
xdotool mousemove $((main_x + title_dx)) $((main_y + title_dy)) click 1
sleep 0.6
corner=$(open_popup_corner) || fail "a click on the 記録 menu title did not open it"
read -r item_x item_y <<<"$corner"
xdotool mousemove $((item_x + 30)) $((item_y + 12)) click 1
expect_history "a click on 記録, then on 記録の履歴"
stop_program
echo "PASS"
