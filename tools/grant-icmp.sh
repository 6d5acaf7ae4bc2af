#!/usr/bin/env bash
# Gives the program files of a build the right to send ICMP echo requests, by the same rule as the
# installed programs (tools/icmp-postinst.sh decides and sets it). Root needs nothing for its own
# runs, and build files stay without the capability then, so tests that run them as another user
# see them as they are. See README, "ICMP permissions".
set -euo pipefail
[ "$(id -u)" -eq 0 ] && exit 0
rule=$(dirname "$0")/icmp-postinst.sh
sh "$rule" --needed || exit 0
echo "Ping sockets are not allowed to every group (net.ipv4.ping_group_range = $(cat /proc/sys/net/ipv4/ping_group_range));"
echo "granting cap_net_raw to the program files with sudo setcap."
sudo sh "$rule" "$@"
