# A scaled window on a small screen, and a session bus that never answers.
# 1. At QT_SCALE_FACTOR=2 on a 1600x1000 screen the main window (1182x1254 there) is taller than
#    the screen: it opens with its title bar on the screen, centred across, so it can be moved.
#    The history window opens with its title bar on the screen too.
# 2. With DBUS_SESSION_BUS_ADDRESS naming a socket that takes connections and never answers (a
#    stopped bus), the window still appears, and stderr says the bus is left out.
source "$E2E_LIB"
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
E2E_SCREEN=1600x1000
make_home
start_desktop

# The top of a window's frame on the screen: its own top less the frame's top extent.
frame_top() {
  local y top
  y=$(xwininfo -id "$1" | awk '/Absolute upper-left Y/ {print $4}')
  top=$(xprop -id "$1" _NET_FRAME_EXTENTS | awk -F'[=,]' '{print $4 + 0}')
  echo $((y - top))
}
frame_left() { xwininfo -id "$1" | awk '/Absolute upper-left X/ {print $4}'; }

# A silent bus: listens, takes every connection, never writes.
python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM); s.bind(sys.argv[1]); s.listen(16)
held = []
while True:
    held.append(s.accept()[0])
' "$e2e_dir/silent-bus" &
e2e_pids+=($!)
wait_until 10 "the silent bus socket" test -S "$e2e_dir/silent-bus"

write_ini
QT_SCALE_FACTOR=2 DBUS_SESSION_BUS_ADDRESS="unix:path=$e2e_dir/silent-bus" start_app
wait_window 30
e2e_snapshot "scaled-window"
geometry=$(xwininfo -id "$WIN")
width=$(awk '/Width:/ {print $2}' <<<"$geometry"); height=$(awk '/Height:/ {print $2}' <<<"$geometry")
[ "$width" = 1182 ] && [ "$height" = 1254 ] || fail "client area is ${width}x${height}, not 1182x1254"
top=$(frame_top "$WIN")
[ "$top" -ge 0 ] || fail "the main window's title bar is above the screen (frame top $top)"
left=$(frame_left "$WIN")
[ $((left - (1600 - 1182) / 2)) -le 2 ] && [ $(((1600 - 1182) / 2 - left)) -le 2 ] || fail "not centred across: left $left"
note "main window: frame top $top, left $left"
grep -q "the session bus (unix:path=$e2e_dir/silent-bus) does not answer" "$e2e_dir/app.out" ||
  fail "stderr does not say the bus is left out"

key ctrl+h
history_window() { xdotool search --all --pid "$APP_PID" --onlyvisible --name '^Kestrun history$' 2>/dev/null | head -n1; }
wait_until 15 "the history window" sh -c "[ -n \"\$(xdotool search --all --pid $APP_PID --onlyvisible --name '^Kestrun history\$' 2>/dev/null)\" ]"
sleep 0.5
HWIN=$(history_window)
e2e_snapshot "scaled-history"
htop=$(frame_top "$HWIN")
[ "$htop" -ge 0 ] || fail "the history window's title bar is above the screen (frame top $htop)"
note "history window: frame top $htop"
wm_close
wait_exit 10
echo "PASS"
