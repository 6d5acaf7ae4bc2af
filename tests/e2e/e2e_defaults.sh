# Defaults without a settings file: the window appears with its caption and size; every way of
# closing it runs the close, which writes the defaults file byte for byte.
source "$E2E_LIB"
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
make_home
start_desktop

expected=$'[Config]\r\nHost=localhost\r\nSelectedHost=0\r\nPingNumber=4\r\nLimited=1\r\nDelay=1\r\nRetryInterval=10\r\nLog=0\r\nLoopHosts=0\r\nTimeBasedLogging=1\r\nLogFileLimit=10\r\nEnableLogLimit=0\r\n'

for how in wm-close alt-f4 close-button; do
  rm -f "$INI"
  start_app
  wait_window
  geometry=$(xwininfo -id "$WIN")
  width=$(awk '/Width:/ {print $2}' <<<"$geometry"); height=$(awk '/Height:/ {print $2}' <<<"$geometry")
  [ "$width" = 591 ] && [ "$height" = 627 ] || fail "client area is ${width}x${height}, not 591x627"
  [ "$(xdotool getwindowname "$WIN")" = "$E2E_TITLE" ] || fail "caption is not $E2E_TITLE"
  [ "$how" = wm-close ] && e2e_snapshot "default-window"
  case $how in
    wm-close) wm_close ;;
    alt-f4) key alt+F4 ;;
    close-button) click 216 576 ;;
  esac
  wait_exit 10
  [ -f "$INI" ] || fail "$how: no settings file written"
  [ "$(cat "$INI"; echo x)" = "${expected}x" ] || { od -c "$INI" | head -20; fail "$how: settings file differs from the defaults"; }
  note "$how writes the defaults file"
done
echo "PASS"
