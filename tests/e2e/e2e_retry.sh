# A failed look-up with a retry interval of 1 s: the failure line, and a new session a second
# later without any input, again and again.
source "$E2E_LIB"
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
make_home
start_desktop
write_ini Host=nohost.invalid SelectedHost=0 RetryInterval=1 Log=1
start_app
wait_window
click 32 276
failure='Ping request could not find host nohost.invalid. Please check the name or Internet connection and try again.'
wait_until 15 "three failure lines" sh -c "[ \$(grep -c 'could not find host nohost.invalid' \"$APP_DIR\"/Log*.txt) -ge 3 ]"
grep -qF "$failure" "$APP_DIR"/Log*.txt || fail "failure line text"
wm_close
wait_exit 10
echo "PASS"
