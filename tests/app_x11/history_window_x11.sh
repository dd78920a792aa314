#!/usr/bin/env bash
# The history window opened from the menu on a real X server, as an operator would: Xvfb,
# KivaloVk with an archive of two sets at two box heights, Escape closes the conditions
# dialog, Alt+A H opens 記録の履歴 from the menu. Saves a picture of the window when asked.
#   history_window_x11.sh BIN_DIR [SCREENSHOT.png]
# Exit 0 when the window appeared, 1 when it did not, 77 (skipped) without Xvfb or xdotool.
set -uo pipefail
bin=${1:?bin folder}
shot=${2:-}
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
cleanup() {
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Two sets of subject 12 at 20 and 40 cm, in the archive of a private data folder.
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$bin/kivalo-results" write -o "$work/a.csv" --weight 60 --subject 12 --name 山田 --box 20 \
  --start "24/05/06 09:00:00" --times 0,200000,680000,2000000,2210000,2680000 >/dev/null || exit 1
"$bin/kivalo-results" write -o "$work/b.csv" --weight 60 --subject 12 --name 山田 --box 40 \
  --start "24/05/20 09:00:00" --times 0,190000,720000,2000000,2195000,2720000 >/dev/null || exit 1
"$bin/kivalo-archive" import "$work/a.csv" "$work/b.csv" >/dev/null || exit 1

display=:$(( 90 + RANDOM % 100 ))
Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
unset QT_QPA_PLATFORM
# --auto-answer: the first start's message about the missing settings file is answered by its
# OK button (and written to standard error).
"$bin/KivaloVk" --auto-answer --instance-name "kivalo-x11-$$" >/dev/null 2>&1 &
app=$!

wait_for() { # name pattern, seconds
  for _ in $(seq $(( $2 * 10 ))); do
    id=$(xdotool search --name "$1" 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
# The conditions dialog opens after the first paint; Escape closes it.
if dialog=$(wait_for "条件設定" 15); then
  xdotool windowfocus --sync "$dialog" key Escape
fi
main=$(wait_for "Kivalo - KivaloVk" 15) || { echo "the main window did not appear"; exit 1; }
sleep 0.5
xdotool windowfocus --sync "$main"
# The menu as an operator opens it: Alt+A (記録), then H (記録の履歴).
xdotool key --window "$main" alt+a
sleep 0.5
xdotool key h
if ! history=$(wait_for "記録の履歴" 10); then
  echo "the history window did not open from the menu"
  exit 1
fi
echo "history window $history opened from the menu"
if [ -n "$shot" ]; then
  sleep 1.5 # the athlete's sets come from the worker
  xdotool windowsize "$history" 1200 760 windowmove "$history" 0 0
  sleep 1
  if command -v import >/dev/null 2>&1; then
    import -window "$history" "$shot" && echo "picture: $shot"
  fi
fi
exit 0
