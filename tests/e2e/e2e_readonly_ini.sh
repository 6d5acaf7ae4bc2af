# A read-only settings file: the close shows "Unable to write to <path>." and the window stays;
# once the file is writable again a second close saves and ends.
source "$E2E_LIB"
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
make_home
start_desktop
write_ini Host=127.0.0.1 Delay=7
chmod a-w "$INI"
start_app
wait_window
main=$WIN
wm_close
wait_until 10 "the error box" another_window "$main"
sleep 0.5
e2e_snapshot "readonly-error"
app_running || fail "the program ended although the settings could not be written"
[ -n "$(window_id)" ] || fail "the main window went away"
chmod u+w "$INI"
xdotool key Return
sleep 0.5
WIN=$main
wm_close
wait_exit 10
grep -q $'^Delay=7\r$' "$INI" && grep -q $'^EnableLogLimit=0\r$' "$INI" || fail "the second close did not save"
echo "PASS"
