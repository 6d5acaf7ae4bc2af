# Installs the Debian packages Kestrun needs, once: packages already present are skipped, so a
# second run touches nothing. Sourced by ./run and ./test. Uses sudo only when not root.

kestrun_build_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev          # Qt 6 Widgets (Qt6Gui's CMake files want the GL headers)
  libcap2-bin                     # setcap, to grant ICMP where ping sockets are refused
  fonts-dejavu-core fonts-urw-base35   # a monospaced console font, and a sans-serif with the metrics the window is laid out for
)
kestrun_test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev           # libFuzzer for the fuzz targets: the default clang and its runtime
  iproute2 nftables iputils-ping  # network namespaces for time-out tests; system ping for the RTT bench
  xvfb xauth openbox wmctrl trayer xdotool x11-utils imagemagick   # real-window end-to-end tests and screenshots
  # the install and package test: lintian, the computed Depends (dpkg-shlibdeps), the desktop entry,
  # the AppStream data, the manual pages, the service unit, the completion and the icons' source
  lintian dpkg-dev desktop-file-utils appstream groff systemd bash-completion librsvg2-bin
  dbus-daemon                     # a private session bus for the stand-in notification service
  locales                         # the locale sources localedef builds de_DE from for the decimal-comma tests
)

kestrun_install() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
