#!/usr/bin/env bash
# Runs one end-to-end script in a network namespace of its own that holds only loopback: the
# program's pings to 127.0.0.1 work, and a look-up of a name that is not in /etc/hosts (the
# *.invalid names of the retry test) fails at once instead of asking a DNS server off the machine.
set -euo pipefail
script=$1
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the end-to-end tests need root for a private network namespace (CI runs as root)"
  exit 77
fi
exec unshare --net -- bash -c 'ip link set lo up && exec bash "$0"' "$script"
