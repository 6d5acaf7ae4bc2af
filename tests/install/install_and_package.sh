#!/usr/bin/env bash
# `cmake --install` into a staging folder puts the programs, the desktop entry and the icon in the
# standard places; `cpack -G DEB` builds a package holding the same files whose postinst grants the
# ICMP right.
set -euo pipefail
build=$1
stage=$(mktemp -d /tmp/kestrun-install.XXXXXX)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$stage/root" cmake --install "$build" --prefix /usr >/dev/null
for f in usr/bin/kestrun usr/bin/kestrun-cli usr/share/applications/kestrun.desktop \
         usr/share/icons/hicolor/64x64/apps/kestrun.png; do
  [ -f "$stage/root/$f" ] || fail "cmake --install did not install /$f"
done
grep -qx 'Exec=kestrun' "$stage/root/usr/share/applications/kestrun.desktop" || fail "desktop entry Exec"

if ! command -v dpkg-deb >/dev/null; then echo "SKIP: dpkg-deb is missing"; exit 77; fi
(cd "$stage" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$stage/pkg" >/dev/null)
deb=$(ls "$stage"/pkg/*.deb)
listing=$(dpkg-deb -c "$deb")
for f in ./usr/bin/kestrun ./usr/bin/kestrun-cli ./usr/share/applications/kestrun.desktop; do
  grep -q " $f\$" <<<"$listing" || fail "the package lacks $f"
done
dpkg-deb -e "$deb" "$stage/control"
grep -q 'setcap cap_net_raw+ep' "$stage/control/postinst" || fail "postinst does not grant cap_net_raw"
grep -q '/usr/bin/kestrun /usr/bin/kestrun-cli' "$stage/control/postinst" || fail "postinst names other files"
dpkg-deb -f "$deb" Depends | grep -q libqt6widgets6 || fail "package dependencies"
echo PASS
