# A session with logging on against 127.0.0.1: tick "Ping", wait for the end, close. The log file
# holds the pieces in their exact layout: each piece "(date time) line", pieces joined by CR LF.
source "$E2E_LIB"
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
make_home
start_desktop
write_ini Host=127.0.0.1 SelectedHost=0 PingNumber=3 Limited=1 Delay=1 Log=1
start_app
wait_window
click 32 276   # "Ping"
sleep 0.5
e2e_snapshot "during-session"
wait_until 20 "the statistics in the log" sh -c "grep -q 'Average =' \"$APP_DIR\"/Log*.txt"
wm_close
wait_exit 10

files=$(log_files)
[ "$(wc -l <<<"$files")" = 1 ] || fail "expected one log file, got: $files"
log=$(cat "$files"; echo x); log=${log%x}
# The file starts with the header piece and ends with the last piece, no line end after it.
[[ $log == \(* ]] || fail "the log does not begin with a piece"
[[ $log != *$'\r\n' ]] || fail "the log ends with a line end"
stamp='\([0-9]{1,2}/[0-9]{1,2}/[0-9]{2,4}( [0-9]{1,2}:[0-9]{2}:[0-9]{2}( [AP]M)?)?\) '
pieces=$(printf '%s' "$log" | awk -v RS='\r\n' '{print}' )
grep -Eq "^${stamp}Pinging 127\.0\.0\.1 \[127\.0\.0\.1\] with 32 bytes of data:\$" <<<"$pieces" || fail "no header piece"
replies=$(grep -Ec "^${stamp}Reply from 127\.0\.0\.1: bytes = 32 time=[0-9]+ms TTL=64\$" <<<"$pieces" || true)
[ "$replies" = 3 ] || fail "expected 3 reply pieces, got $replies"
# The statistics header begins with CR LF, so its piece is the prefix alone on a line.
grep -Eq "^${stamp}\$" <<<"$pieces" || fail "no statistics header piece"
grep -q '^Ping statistics for 127.0.0.1:$' <<<"$pieces" || fail "no statistics header text"
grep -Eq "^${stamp}    Packets: Sent = 3, Received = 3, Lost = 0 <0% loss>,\$" <<<"$pieces" || fail "no packets piece"
grep -Eq "^${stamp}Approximate round trip times in milli-seconds:\$" <<<"$pieces" || fail "no round-trip header"
grep -Eq "^${stamp}    Minimum = [0-9]+ms, Maximum = [0-9]+ms, Average =  [0-9]+ms\$" <<<"$pieces" || fail "no round-trip values"
echo "PASS"
