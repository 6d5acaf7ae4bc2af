# Shared helpers for the end-to-end tests: a private X server with a window manager and a tray
# host, the real program started from a private copy, and bounded waits. Every wait has a limit;
# a test that hits one fails with a message saying what it waited for.
set -euo pipefail

E2E_TITLE="Kestrun v1.3"
E2E_BUILD=${E2E_BUILD:?E2E_BUILD must name the build folder}
E2E_ARTIFACTS=${E2E_ARTIFACTS:-$E2E_BUILD/artifacts}
mkdir -p "$E2E_ARTIFACTS"

e2e_pids=()
e2e_dir=""

fail() {
  echo "FAIL: $*" >&2
  e2e_snapshot "failure" || true
  # A program that is still running when a test fails: show where its threads are.
  if [ -n "${APP_PID:-}" ] && kill -0 "$APP_PID" 2>/dev/null && command -v gdb >/dev/null; then
    timeout 60 gdb -q -batch -p "$APP_PID" -ex "thread apply all bt" 2>/dev/null | grep -E '^(Thread|#)' >&2 || true
  fi
  [ -n "$e2e_dir" ] && [ -s "$e2e_dir/app.out" ] && { echo "--- program output:" >&2; cat "$e2e_dir/app.out" >&2; }
  if [ -n "${WM_PID:-}" ]; then
    kill -0 "$WM_PID" 2>/dev/null && echo "--- window manager running" >&2 || echo "--- window manager gone" >&2
    [ -s "$e2e_dir/openbox.out" ] && cat "$e2e_dir/openbox.out" >&2
  fi
  exit 1
}
note() { echo "-- $*"; }

# wait_until SECONDS DESCRIPTION COMMAND...: polls every 0.1 s.
wait_until() {
  local limit=$1 what=$2; shift 2
  local end=$(( $(date +%s%N) + limit * 1000000000 ))
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s%N)" -lt "$end" ] || fail "timed out after ${limit}s waiting for: $what"
    sleep 0.1
  done
}

e2e_cleanup() {
  local p
  for p in "${e2e_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${e2e_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "$e2e_dir" ] && rm -rf "$e2e_dir"
  return 0
}
trap e2e_cleanup EXIT

# Starts Xvfb on a free display, openbox and (unless told otherwise) a tray host.
start_desktop() {
  local with_tray=${1:-tray} n
  for n in $(seq 120 199); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  export DISPLAY=":$n"
  # -noreset: the server would otherwise reset when its last client (the readiness probe) leaves,
  # and a client connecting during the reset fails.
  Xvfb "$DISPLAY" -screen 0 "${E2E_SCREEN:-1024x768}x24" -nolisten tcp -noreset >/dev/null 2>&1 &
  e2e_pids+=($!)
  wait_until 10 "the X server" xdpyinfo
  openbox > "$e2e_dir/openbox.out" 2>&1 &
  WM_PID=$!
  e2e_pids+=("$WM_PID")
  wait_until 10 "the window manager" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window'
  if [ "$with_tray" = tray ]; then start_tray; fi
  export XDG_RUNTIME_DIR="$e2e_dir/runtime"
  mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
}

start_tray() {
  trayer --edge top --align right --widthtype request --height 18 --iconspacing 0 --transparent false >/dev/null 2>&1 &
  TRAY_PID=$!
  e2e_pids+=("$TRAY_PID")
  wait_until 10 "the tray host" sh -c 'xwininfo -root -tree | grep -q "\"panel\""'
}

# make_home: a private program directory holding a copy of the program.
make_home() {
  e2e_dir=$(mktemp -d /tmp/kestrun-e2e.XXXXXX)
  mkdir -p "$e2e_dir/app"
  cp "$E2E_BUILD/kestrun" "$e2e_dir/app/kestrun"
  # The copy needs the same ICMP right as the built program (root has it anyway).
  if [ "$(id -u)" -ne 0 ] && command -v getcap >/dev/null && getcap "$E2E_BUILD/kestrun" | grep -q cap_net_raw; then
    setcap cap_net_raw+ep "$e2e_dir/app/kestrun" 2>/dev/null || true
  fi
  APP_DIR="$e2e_dir/app"
  INI="$APP_DIR/Kestrun.ini"
}

# write_ini KEY=VALUE...: a Kestrun.ini with the [Config] section and CR LF line ends.
write_ini() {
  { printf '[Config]\r\n'; local kv; for kv in "$@"; do printf '%s\r\n' "$kv"; done; } > "$INI"
}

start_app() {
  ( cd "$APP_DIR" && exec ./kestrun "$@" ) > "$e2e_dir/app.out" 2>&1 &
  APP_PID=$!
  e2e_pids+=("$APP_PID")
}

# The program's own window, found by its process: the window manager's frame may carry the same
# title, and a window of an earlier run may still be on its way out.
window_id() { xdotool search --all --pid "$APP_PID" --onlyvisible --name "^${E2E_TITLE}\$" 2>/dev/null | head -n1; }
has_window() { [ -n "$(window_id)" ]; }
no_window() { [ -z "$(window_id)" ]; }
# another_window MAIN: a mapped window of the program other than MAIN (a message box).
another_window() {
  xdotool search --all --pid "$APP_PID" --onlyvisible --name . 2>/dev/null | grep -qvx "$1"
}

wait_window() {
  wait_until "${1:-15}" "the main window to be mapped" has_window
  WIN=$(window_id)
  xdotool windowactivate --sync "$WIN" >/dev/null 2>&1 || true
  sleep 0.3
}

# Client-area origin of the main window on the screen.
client_origin() {
  local info
  info=$(xwininfo -id "$WIN")
  CX=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
  CY=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
}

# click X Y: a left click at client coordinates of the main window.
click() {
  client_origin
  xdotool mousemove --sync $((CX + $1)) $((CY + $2)) click 1
  sleep 0.2
}

# key KEYS...: typed as a user would, to the focused main window (the window manager sees them
# first, so Alt+F4 is its close).
key() {
  xdotool windowactivate --sync "$WIN" >/dev/null 2>&1 || true
  xdotool key "$@"
  sleep 0.2
}

# The window manager's close, as the title bar's close box does.
wm_close() { wmctrl -i -c "$WIN"; }

app_running() { kill -0 "$APP_PID" 2>/dev/null; }

wait_exit() {
  local limit=$1
  wait_until "$limit" "the program to exit" sh -c "! kill -0 $APP_PID"
  wait "$APP_PID" 2>/dev/null || true
}

e2e_snapshot() {
  [ -n "${DISPLAY:-}" ] || return 0
  import -window root "$E2E_ARTIFACTS/${E2E_NAME:-e2e}-$1.png" 2>/dev/null || true
}

# log_files: the log files in the program directory, in the order they were last written.
log_files() { ls -1tr "$APP_DIR"/Log*.txt 2>/dev/null; }

# count_pieces FILE: every piece begins with "(" at the start of the file or after the CR LF that
# joins it to the one before; CR LF inside a piece never comes before "(".
count_pieces() { awk -v RS='\r\n' '/^\(/ {n++} END {print n+0}' "$1"; }

# tray_icon_id: the icon window docked in the tray host's panel (its name is the program's).
tray_icon_id() {
  local panel
  panel=$(xwininfo -root -tree | awk '/"panel"/ {print $1; exit}')
  [ -n "$panel" ] || return 0
  xwininfo -tree -id "$panel" | awk '/"kestrun"/ {print $1; exit}'
}
tray_has_icon() { [ -n "$(tray_icon_id)" ]; }

# pixels_of WINDOW R,G,B: how many pixels of a window have that colour.
pixels_of() {
  import -window "$1" "$e2e_dir/pix.png" 2>/dev/null
  convert "$e2e_dir/pix.png" -format '%c' histogram:info:- | awk -v c="($2)" '$2 == c {n += $1} END {print n + 0}'
}
