# The session the real-X-server checks share, sourced by each of them after `set -euo
# pipefail`: skips (exit 77) when a tool is missing, runs the calling script again inside
# xvfb-run, and gives it a throw-away home with its own settings folder. The caller sets
# app_pid when it starts KivaloVk; stop_program ends it, and the exit trap cleans up.
for tool in Xvfb xvfb-run xauth xdotool iconv; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done

if [ "${KIVALO_X11_INNER:-0}" != 1 ]; then
  export KIVALO_X11_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash "$0" "$@"
fi

work=$(mktemp -d)
app_pid=
stop_program() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  app_pid=
}
cleanup() {
  stop_program
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Varnook/Kivalo" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
