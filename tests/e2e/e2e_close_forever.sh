# Close during a "Ping forever" session with a 3600 s delay: the process exits at once, the
# settings are saved, and the log ends with the last reply line.
source "$E2E_LIB"
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
make_home
start_desktop
write_ini Host=127.0.0.1 SelectedHost=0 Limited=0 Delay=3600 Log=1
start_app
wait_window
click 32 276
wait_until 15 "a reply in the log" sh -c "grep -q 'Reply from' \"$APP_DIR\"/Log*.txt"
sleep 0.5
t0=$(date +%s%N)
click 216 576   # "Close"
wait_exit 5
elapsed_ms=$(( ($(date +%s%N) - t0) / 1000000 ))
note "exited ${elapsed_ms} ms after the click"
[ "$elapsed_ms" -le 1500 ] || fail "the close took ${elapsed_ms} ms"
grep -q $'^Limited=0\r$' "$INI" && grep -q $'^Delay=3600\r$' "$INI" || fail "settings not saved"
log=$(cat "$(log_files | tail -n1)"; echo x); log=${log%x}
last=${log##*$'\r\n'}
[[ $last =~ ^\(.*\)\ Reply\ from\ 127\.0\.0\.1:\ bytes\ =\ 32\ time=[0-9]+ms\ TTL=64$ ]] || fail "the log ends with: $last"
echo "PASS"
