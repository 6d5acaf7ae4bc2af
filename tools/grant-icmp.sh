#!/usr/bin/env bash
# Gives the program files the right to send ICMP echo requests when this user may not use
# unprivileged ping sockets (net.ipv4.ping_group_range). Root needs nothing. See README,
# "ICMP permissions".
set -euo pipefail
[ "$(id -u)" -eq 0 ] && exit 0
read -r lo hi < /proc/sys/net/ipv4/ping_group_range
for g in $(id -G); do
  if [ "$g" -ge "$lo" ] && [ "$g" -le "$hi" ]; then exit 0; fi
done
echo "Ping sockets are not allowed for your groups (net.ipv4.ping_group_range = $lo $hi);"
echo "granting cap_net_raw to the program files with sudo setcap."
for f in "$@"; do
  [ -x "$f" ] && sudo setcap cap_net_raw+ep "$f"
done
exit 0
