# Renewal by lines with a limit of 3 over an 8-line session (header, 3 replies, 4 statistics
# lines): the pieces are spread 3, 3, 2 over three files, none lost.
source "$E2E_LIB"
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
make_home
start_desktop
write_ini Host=127.0.0.1 SelectedHost=0 PingNumber=3 Limited=1 Delay=1 Log=1 EnableLogLimit=1 TimeBasedLogging=0 LogFileLimit=3
start_app
wait_window
click 32 276
wait_until 20 "the statistics in the logs" sh -c "cat \"$APP_DIR\"/Log*.txt | grep -q 'Average ='"
wm_close
wait_exit 10

mapfile -t files < <(log_files)
[ "${#files[@]}" = 3 ] || fail "expected 3 log files, got ${#files[@]}: ${files[*]}"
counts=()
for f in "${files[@]}"; do
  counts+=("$(count_pieces "$f")")
done
[ "${counts[*]}" = "3 3 2" ] || fail "pieces per file: ${counts[*]} (want 3 3 2)"
# A file's last piece has no line end, so count the reply texts themselves.
[ "$(cat "${files[@]}" | grep -o 'Reply from 127.0.0.1' | wc -l)" = 3 ] || fail "reply pieces lost or doubled"
echo "PASS"
