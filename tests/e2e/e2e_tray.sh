# "Minimize to tray" unmaps the window and docks a 16 by 16 icon; a double-click on the icon maps
# the window again and the icon stays. "/MINIMIZED" starts with no window mapped and a black icon.
source "$E2E_LIB"
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
make_home
start_desktop

start_app
wait_window
[ -z "$(tray_icon_id)" ] || fail "an icon is in the tray before the window was hidden"
click 375 576   # "Minimize to tray"
wait_until 10 "the window to be unmapped" no_window
wait_until 10 "the icon in the tray" tray_has_icon
icon=$(tray_icon_id)
# The tray host gives the icon a 16-pixel-high slot (Qt asks for 22 wide); the 16 by 16 image is
# drawn unscaled in it, so its 8 by 8 square shows as exactly 64 pixels of the status colour.
height=$(xwininfo -id "$icon" | awk '/Height:/ {print $2}')
[ "$height" = 16 ] || fail "the tray slot is $height pixels high, not 16"
[ "$(pixels_of "$icon" 0,0,0)" = 64 ] || fail "the idle icon does not show its 8x8 black square"
e2e_snapshot "hidden-to-tray"
read -r ix iy < <(xwininfo -id "$icon" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}')
xdotool mousemove --sync $((ix + 8)) $((iy + 8)) click --repeat 2 --delay 80 1
wait_window 10
[ -n "$(tray_icon_id)" ] || fail "the icon left the tray after the restore"
wm_close
wait_exit 10
note "minimize to tray and restore"

start_app --some-arg /MINIMIZED
wait_until 10 "the icon in the tray" tray_has_icon
sleep 1
[ -z "$(window_id)" ] || fail "/MINIMIZED mapped the window"
icon=$(tray_icon_id)
[ "$(pixels_of "$icon" 0,0,0)" = 64 ] || fail "the /MINIMIZED icon is not the black 8x8 square"
e2e_snapshot "started-minimized"
# SIGTERM ends the program as the end of a desktop session does: at once, without the close, so
# nothing of this run is saved.
rm -f "$INI"
kill -TERM "$APP_PID"
wait_exit 10
[ ! -e "$INI" ] || fail "SIGTERM ran the close and wrote the settings"
echo "PASS"
