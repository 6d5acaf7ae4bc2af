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
wait_until 10 "the window to be unmapped" sh -c "[ -z \"\$(xdotool search --onlyvisible --name '^$E2E_TITLE\$')\" ]"
wait_until 10 "the icon in the tray" sh -c "xwininfo -root -tree | awk '/\"panel\"/ {p=1; next} p && /\"kestrun\"/ {f=1} END {exit !f}'"
icon=$(tray_icon_id)
size=$(xwininfo -id "$icon" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$size" = 16x16 ] || fail "the tray icon is $size, not 16x16"
e2e_snapshot "hidden-to-tray"
read -r ix iy < <(xwininfo -id "$icon" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}')
xdotool mousemove --sync $((ix + 8)) $((iy + 8)) click --repeat 2 --delay 80 1
wait_window 10
[ -n "$(tray_icon_id)" ] || fail "the icon left the tray after the restore"
wm_close
wait_exit 10
note "minimize to tray and restore"

start_app --some-arg /MINIMIZED
wait_until 10 "the icon in the tray" sh -c "xwininfo -root -tree | awk '/\"panel\"/ {p=1; next} p && /\"kestrun\"/ {f=1} END {exit !f}'"
sleep 1
[ -z "$(window_id)" ] || fail "/MINIMIZED mapped the window"
icon=$(tray_icon_id)
colour=$(pixel_of "$icon" 8 8)
[ "$colour" = "0,0,0" ] || fail "the /MINIMIZED icon is $colour, not black"
e2e_snapshot "started-minimized"
kill -TERM "$APP_PID"
wait_exit 10
echo "PASS"
