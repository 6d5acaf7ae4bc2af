#!/bin/sh
# Gives the installed program files the right to send ICMP echo requests (cap_net_raw) when this
# system refuses unprivileged ping sockets to some of its groups. Used by `cmake --install`, by the
# Debian package's postinst (which is this file) and, through tools/grant-icmp.sh, by ./run.
#   icmp-postinst.sh FILE...    grant the right to FILE... where the rule asks for it
#   icmp-postinst.sh --needed   only tell: status 0 when the rule asks for it, 1 when not
# The rule: ping sockets are open to every group only when net.ipv4.ping_group_range spans
# 0 to 2147483647 (the kernel's widest range); any narrower range, or none readable, leaves some
# user of an installed program without them, so the program files get the capability.
set -e
range=$(cat /proc/sys/net/ipv4/ping_group_range 2>/dev/null || echo "1 0")
lo=${range%%[[:space:]]*}
hi=${range##*[[:space:]]}
needed=1
if [ "$lo" -eq 0 ] && [ "$hi" -ge 2147483647 ]; then
  needed=0
fi
if [ "$1" = --needed ]; then
  [ "$needed" -eq 1 ] && exit 0
  exit 1
fi
[ "$needed" -eq 1 ] || exit 0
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
