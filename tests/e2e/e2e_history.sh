# The history window during a session whose echo requests 3 to 5 (counted from 0) are dropped by an
# nftables rule in this test's namespace: Ctrl+H opens it (a second Ctrl+H raises the same window),
# its ledger exported with Ctrl+E holds the one outage of three lost requests, and a screenshot of it
# is kept. Closing the main window closes it too and ends the program.
source "$E2E_LIB"
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
command -v nft >/dev/null || { echo "SKIP: nft is not installed"; exit 77; }
HISTORY_TITLE="Kestrun history"

nft add table inet e2e
nft add chain inet e2e input '{ type filter hook input priority 0; }'
nft add rule inet e2e input icmp type echo-request numgen inc mod 20 '{ 3-5 }' drop

make_home
start_desktop
write_ini Host=127.0.0.1 SelectedHost=0 PingNumber=8 Limited=1 Delay=1
start_app
wait_window
click 32 276   # "Ping"

history_ids() { xdotool search --all --pid "$APP_PID" --onlyvisible --name "^${HISTORY_TITLE}\$" 2>/dev/null; }
has_history() { [ -n "$(history_ids)" ]; }
key ctrl+h
wait_until 10 "the history window" has_history
HIST=$(history_ids | head -n1)
# A second request raises the same window instead of opening another.
xdotool windowactivate --sync "$WIN" >/dev/null 2>&1 || true
key ctrl+h
sleep 0.5
[ "$(history_ids | wc -l)" = 1 ] || fail "a second Ctrl+H opened another history window"

# The session: 3 replies, 3 requests without reply (3 s wait and 1 s delay each), 2 replies: about
# 17 s, then the figures are refreshed within half a second.
sleep 19
xdotool windowactivate --sync "$HIST" >/dev/null 2>&1 || true
sleep 1
import -window "$HIST" "$E2E_ARTIFACTS/${E2E_NAME:-e2e_history}-window.png" 2>/dev/null || true

# Export the ledger: Ctrl+E opens the file chooser, which takes a typed path.
xdotool key ctrl+e
dialog_open() { xdotool search --all --pid "$APP_PID" --onlyvisible --name "^Export history\$" >/dev/null 2>&1; }
wait_until 10 "the export dialog" dialog_open
sleep 0.5
xdotool type --delay 20 "$e2e_dir/ledger.csv"
xdotool key Return
wait_until 10 "the exported ledger" test -s "$e2e_dir/ledger.csv"
note "$(cat "$e2e_dir/ledger.csv")"
[ "$(head -n1 "$e2e_dir/ledger.csv")" = "host,start,end,duration_s,lost,open" ] || fail "the ledger's header"
[ "$(wc -l < "$e2e_dir/ledger.csv")" = 2 ] || fail "expected one outage in the ledger"
row=$(sed -n 2p "$e2e_dir/ledger.csv")
IFS=, read -r host start end duration lost open <<<"$row"
[ "$host" = 127.0.0.1 ] || fail "outage host: $host"
[ "$lost" = 3 ] || fail "outage lost: $lost"
[ "$open" = false ] || fail "the outage should have ended: $open"
# From the first lost request to the reply after them: three times a 3 s wait and a 1 s delay.
awk -v d="$duration" 'BEGIN { exit !(d >= 11 && d <= 14) }' || fail "outage duration: $duration"

# Closing the main window ends the program and takes the history window with it.
xdotool windowactivate --sync "$WIN" >/dev/null 2>&1 || true
wm_close
wait_exit 10
echo "PASS"
