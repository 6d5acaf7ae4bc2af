# "/minimized" on a desktop whose tray host is not there yet: the program stays hidden while it
# waits for one up to the 5-second re-add. A tray host that appears in time gets the icon and the
# window stays hidden; with none by then, the window is shown rather than lost.
source "$E2E_LIB"
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
make_home
start_desktop notray

start_app /minimized
sleep 1.5
[ -z "$(window_id)" ] || fail "the window was shown before the wait for a tray host"
start_tray
wait_until 10 "the icon in the late tray host" tray_has_icon
sleep 5
[ -z "$(window_id)" ] || fail "the window was shown although a tray host appeared in time"
kill -TERM "$APP_PID"; wait_exit 10
kill "$TRAY_PID"; wait "$TRAY_PID" 2>/dev/null || true   # the tray host goes away
wait_until 10 "the tray host to go" sh -c '! xwininfo -root -tree | grep -q "\"panel\""'
note "a late tray host gets the icon"

start_app /minimized
sleep 1.5
[ -z "$(window_id)" ] || fail "the window was shown before the wait for a tray host"
wait_until 10 "the window after the wait for a tray host" has_window
note "no tray host: the window is shown after the wait"
echo "PASS"
