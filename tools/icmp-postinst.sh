#!/bin/sh
# Run after installing: gives the installed program files the right to send ICMP echo requests
# when this system refuses unprivileged ping sockets to some of its groups
# (net.ipv4.ping_group_range narrower than "0 2147483647"). Used by `cmake --install` and by the
# Debian package's postinst. Arguments: the installed program files.
set -e
range=$(cat /proc/sys/net/ipv4/ping_group_range 2>/dev/null || echo "1 0")
lo=${range%%[[:space:]]*}
hi=${range##*[[:space:]]}
if [ "$lo" -eq 0 ] && [ "$hi" -ge 2147483647 ]; then
  exit 0
fi
if ! command -v setcap >/dev/null 2>&1; then
  echo "kestrun: ping sockets are refused here (net.ipv4.ping_group_range = $range) and setcap is missing;" >&2
  echo "kestrun: install libcap2-bin and run: setcap cap_net_raw+ep $*" >&2
  exit 0
fi
for f in "$@"; do
  if [ -f "$f" ]; then
    setcap cap_net_raw+ep "$f" || echo "kestrun: could not set cap_net_raw on $f (see README, ICMP permissions)" >&2
  fi
done
exit 0
