#!/usr/bin/env bash
# The installed files and the Debian package.
#   install_and_package.sh BUILD_DIR install   `cmake --install` into a staging root: every file
#       in its place, the programs' --version and --help, the manual pages, the completion, the
#       desktop entry, the AppStream data and the icons
#   install_and_package.sh BUILD_DIR package   `cpack -G DEB`: lintian without error or warning,
#       the control fields, the files, the postinst, and the service unit in the extracted package
#       root: verified by systemd-analyze, its command line for instances named by systemd-escape
#       (a host with a dash, a zone) as systemd resolves it, its limits, and that command line run
#       by hand against loopback, with the report over the log directory it wrote
#   install_and_package.sh BUILD_DIR dpkg      the package installed with dpkg -i and removed with
#       dpkg -r on this machine (root only)
# Exit status 77 marks a check this machine cannot make (ctest reports it as skipped).
set -euo pipefail
build=$(cd "$1" && pwd)
mode=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
stage=$(mktemp -d /tmp/kestrun-install.XXXXXX)
dpkg_installed=0
cleanup() {
  [ "$dpkg_installed" -eq 0 ] || dpkg -r kestrun >/dev/null 2>&1 || true
  chmod -R u+w "$stage" 2>/dev/null
  rm -rf "$stage"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }
need() { command -v "$1" >/dev/null || skip "$1 is missing (${2:-$1}; tools/deps.sh installs it)"; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"

man_pages=(usr/share/man/man1/kestrun.1.gz usr/share/man/man1/kestrun-cli.1.gz)
icons=()
for size in 16 22 24 32 48 64 128 256; do icons+=("usr/share/icons/hicolor/${size}x${size}/apps/kestrun.png"); done
installed_files=(
  usr/bin/kestrun usr/bin/kestrun-cli "${man_pages[@]}"
  usr/share/doc/kestrun/copyright usr/share/doc/kestrun/changelog.gz
  usr/share/applications/kestrun.desktop usr/share/metainfo/example.kestrun.Kestrun.metainfo.xml
  "${icons[@]}" usr/share/icons/hicolor/scalable/apps/kestrun.svg
  usr/share/bash-completion/completions/kestrun-cli
)
unit_dir=$(sed -n 's/^KESTRUN_SYSTEMD_UNIT_DIR:PATH=//p' "$build/CMakeCache.txt")
unit=${unit_dir#/}/kestrun-cli@.service
installed_files+=("$unit")

# The options a program's --help lists: every word at the start of a line's text that begins
# with a dash ("  -n COUNT ...", "  --help ...", "  -L lines:N").
help_options() { "$@" --help | sed -n 's/^ \{1,4\}\(-[-A-Za-z0-9]*\).*/\1/p' | sort -u; }

# A gzip member written with -n holds no file name and a zero time stamp.
check_gzip_n() {
  local header
  header=$(od -An -tx1 -N8 "$1" | tr -d ' \n')
  [ "${header:0:6}" = 1f8b08 ] || fail "$1 is not gzip data"
  [ $(( 0x${header:6:2} & 0x08 )) -eq 0 ] || fail "$1 keeps a file name in its gzip header (not gzip -n)"
  [ "${header:8:8}" = 00000000 ] || fail "$1 keeps a time stamp in its gzip header (not gzip -n)"
  [ "$(od -An -tu1 -j8 -N1 "$1" | tr -d ' ')" = 2 ] || fail "$1 is not compressed at level 9"
}

# Width and height from a PNG's IHDR chunk.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }'; }

check_install() {
  local root=$stage/root f out
  DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
  for f in "${installed_files[@]}"; do
    [ -f "$root/$f" ] || fail "cmake --install did not install /$f"
  done
  grep -qx 'Exec=kestrun' "$root/usr/share/applications/kestrun.desktop" || fail "desktop entry Exec"
  grep -qx "ExecStart=/usr/bin/kestrun-cli .*" "$root/$unit" || fail "the unit does not run the installed /usr/bin/kestrun-cli"

  # --version and --help answer without a display, before any window exists.
  for f in kestrun kestrun-cli; do
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/$f" --version) ||
      fail "$f --version failed"
    [ "$out" = "$f $version" ] || fail "$f --version printed '$out', not '$f $version'"
  done
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/kestrun" --help) || fail "kestrun --help failed"
  grep -q '/minimized' <<<"$out" || fail "kestrun --help does not name /minimized"

  # Manual pages: compressed without name or time, silent under groff's warnings, and naming
  # every option the program's --help lists.
  need groff
  local page text option
  for page in "${man_pages[@]}"; do
    check_gzip_n "$root/$page"
    out=$(gzip -dc "$root/$page" | groff -man -ww -z 2>&1) || fail "groff failed on $page"
    [ -z "$out" ] || fail "groff -man -ww -z warns on $page: $out"
    text=$(gzip -dc "$root/$page" | sed 's/\\-/-/g')
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' ENVIRONMENT FILES EXAMPLES 'SEE ALSO'; do
      grep -q "^\.SH \"\?$section\"\?\$" <<<"$text" || fail "$page has no $section section"
    done
    f=$(basename "$page" .1.gz)
    while read -r option; do
      grep -q -- "$option" <<<"$text" || fail "$page does not describe $option, which $f --help lists"
    done < <(help_options "$root/usr/bin/$f")
    if [ "$f" = kestrun-cli ]; then
      while read -r option; do
        grep -q -- "$option" <<<"$text" || fail "$page does not describe $option, which kestrun-cli report --help lists"
      done < <(help_options "$root/usr/bin/$f" report)
    fi
  done
  check_gzip_n "$root/usr/share/doc/kestrun/changelog.gz"
  gzip -dc "$root/usr/share/doc/kestrun/changelog.gz" | head -1 | grep -q "^kestrun ($version) " ||
    fail "the changelog's release is not $version"

  # Desktop entry and AppStream data: no error, warning or hint.
  need desktop-file-validate desktop-file-utils
  out=$(desktop-file-validate "$root/usr/share/applications/kestrun.desktop" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
  need appstreamcli appstream
  local metainfo=$root/usr/share/metainfo/example.kestrun.Kestrun.metainfo.xml
  out=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
  if grep -E '^(W|E):' <<<"$out"; then fail "appstreamcli validate reports warnings or errors"; fi
  grep -q "<release version=\"$version\"" "$metainfo" || fail "the AppStream release is not $version"
  grep -q '<launchable type="desktop-id">kestrun.desktop</launchable>' "$metainfo" || fail "AppStream launchable"

  # Icons: each size as named, and each the rendering of the one source when the renderer is here.
  for f in "${icons[@]}"; do
    local size=${f#usr/share/icons/hicolor/}
    size=${size%%/*}
    [ "$(png_size "$root/$f")" = "$size" ] || fail "/$f is $(png_size "$root/$f"), not $size"
  done
  if command -v rsvg-convert >/dev/null; then
    bash "$source_dir/tools/render-icons.sh" "$stage/rendered"
    for f in "${icons[@]}"; do
      cmp -s "$root/$f" "$stage/rendered/${f#usr/share/icons/}" ||
        fail "/$f is not the rendering of resources/kestrun.svg (run tools/render-icons.sh)"
    done
    cmp -s "$source_dir/resources/kestrun.png" "$stage/rendered/kestrun.png" ||
      fail "resources/kestrun.png is not the rendering of resources/kestrun.svg"
  else
    echo "note: rsvg-convert is missing; the icons were not compared with their source"
  fi

  check_completion "$root"
}

# The completion offers every option of --help, and the hosts of the settings file's host list.
check_completion() {
  local root=$1 out option
  [ -f /usr/share/bash-completion/bash_completion ] || skip "bash-completion is missing"
  complete_words() {
    PATH="$root/usr/bin:$PATH" bash --norc -c '
      . /usr/share/bash-completion/bash_completion
      compopt() { :; }   # only a running completion may set its options
      . "$1"; shift
      COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 ))
      COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
      _kestrun_cli kestrun-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
      printf "%s\n" "${COMPREPLY[@]}"' complete "$root/usr/share/bash-completion/completions/kestrun-cli" "$@"
  }
  out=$(complete_words kestrun-cli -)
  while read -r option; do
    grep -qx -- "$option" <<<"$out" || fail "the completion does not offer $option, which kestrun-cli --help lists"
  done < <(help_options "$root/usr/bin/kestrun-cli")

  out=$(complete_words kestrun-cli report -)
  while read -r option; do
    grep -qx -- "$option" <<<"$out" || fail "the completion does not offer $option after report"
  done < <(help_options "$root/usr/bin/kestrun-cli" report)
  out=$(complete_words kestrun-cli report --format '')
  [ "$out" = $'text\ncsv\njson' ] || fail "completing report --format gave: $out"
  out=$(complete_words kestrun-cli --format '')
  [ "$out" = $'csv\njson' ] || fail "completing --format gave: $out"
  out=$(complete_words kestrun-cli -L '')
  [ "$out" = $'lines:\nseconds:' ] || fail "completing -L gave: $out"

  # Hosts come from the settings file's host list, which the program itself reads; the staged
  # program's directory is writable, so its settings file lies beside it.
  printf '[Config]\r\nHost=alpha.invalid,"two words",127.0.0.1,"al,pha.invalid"\r\n' >"$root/usr/bin/Kestrun.ini"
  out=$(complete_words kestrun-cli -n 3 al)
  [ "$out" = $'alpha.invalid\nal\\,pha.invalid' ] || fail "completing 'al' gave: $out"
  out=$(complete_words kestrun-cli -- t)
  [ "$out" = 'two\ words' ] || fail "completing 't' after -- gave: $out"
  out=$(complete_words kestrun-cli -t '')
  [ "$out" = $'alpha.invalid\ntwo\\ words\n127.0.0.1\nal\\,pha.invalid' ] || fail "completing '' gave: $out"
  rm "$root/usr/bin/Kestrun.ini"
}

make_package() {
  need dpkg-deb dpkg
  need dpkg-shlibdeps dpkg-dev
  (cd "$stage" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$stage/pkg" >"$stage/cpack.log" 2>&1) ||
    { cat "$stage/cpack.log" >&2; fail "cpack -G DEB failed"; }
  deb=$(ls "$stage"/pkg/*.deb)
}

check_package() {
  make_package
  local listing f out
  listing=$(dpkg-deb -c "$deb")
  for f in "${installed_files[@]}"; do
    grep -q " ./$f\$" <<<"$listing" || fail "the package lacks /$f"
  done
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), not $version"
  # Depends are computed from the binaries: the C library and Qt come from dpkg-shlibdeps.
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  for f in libc6 libstdc++6 libqt6widgets6 libqt6core6 libcap2-bin; do
    [[ ", $depends," == *", $f "* || ", $depends," == *", $f,"* ]] || fail "Depends lacks $f: $depends"
  done
  [ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 3 ] || fail "the extended description is missing"

  dpkg-deb -e "$deb" "$stage/control"
  grep -q 'setcap cap_net_raw+ep' "$stage/control/postinst" || fail "postinst does not grant cap_net_raw"
  grep -q '/usr/bin/kestrun /usr/bin/kestrun-cli' "$stage/control/postinst" || fail "postinst names other files"
  sh -n "$stage/control/postinst" || fail "postinst is not valid sh"

  need lintian
  # lintian refuses nothing as root but says so on stderr; only its tags count.
  out=$(lintian --no-cfg "$deb" 2>/dev/null) || true
  if grep -E '^(E|W):' <<<"$out"; then fail "lintian reports errors or warnings"; fi

  check_unit
}

# The service unit in the extracted package root: systemd-analyze verify on a named instance;
# what systemd itself makes of the unit for instances named with systemd-escape (the command line,
# the environment, the state directory, the limits); then that command line run by hand against
# loopback, logging where the unit's environment points, and the report over the log directory.
check_unit() {
  local root=$stage/pkgroot
  dpkg-deb -x "$deb" "$root"
  local unit_file=$root/$unit
  [ -f "$unit_file" ] || fail "the package has no /$unit"
  for f in 'DynamicUser=yes' 'AmbientCapabilities=CAP_NET_RAW' 'CapabilityBoundingSet=CAP_NET_RAW' \
           'Restart=on-failure' 'SuccessExitStatus=1' 'ProtectSystem=strict' 'NoNewPrivileges=yes' \
           'SystemCallFilter=@system-service'; do
    grep -qx "$f" "$unit_file" || fail "the unit lacks $f"
  done
  grep -q '^\[Install\]' "$unit_file" || fail "the unit has no [Install] section"

  need systemd-analyze systemd
  need systemd-escape systemd
  # The template, its program in the extracted package root, loaded under an instance's name.
  mkdir -p "$stage/units"
  local template=$stage/units/template.service
  cp "$unit_file" "$template"
  sed -i "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$template"
  out=$(SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no "$template:kestrun-cli@127.0.0.1.service" 2>&1) ||
    fail "systemd-analyze verify: $out"
  if grep -v -e 'Failed to connect to bus' -e 'Cannot add dependency job' -e 'No such file or directory.*\.target' <<<"$out" |
       grep -q .; then
    fail "systemd-analyze verify: $out"
  fi

  # %I is the instance name unescaped: a dash there stands for a slash, so a host is named with
  # systemd-escape, as the README and the manual page say. Each row: the instance name, the host
  # the unit must ping for it, and that argument as systemd shows it (quoted where a shell would
  # need it). The last row is the mistake that escaping avoids.
  local rows=(
    "$(systemd-escape my-router.lan)" my-router.lan my-router.lan
    "$(systemd-escape 'fe80::1%eth0')" 'fe80::1%eth0' 'fe80::1%eth0'
    "$(systemd-escape '[fe80::1%eth0]')" '[fe80::1%eth0]' '"[fe80::1%eth0]"'
    "$(systemd-escape 127.0.0.1)" 127.0.0.1 127.0.0.1
    my-router.lan my/router.lan my/router.lan
  )
  [ "${rows[0]}" = 'my\x2drouter.lan' ] || fail "systemd-escape my-router.lan gave ${rows[0]}"
  local i instance host dump command
  for ((i = 0; i < ${#rows[@]}; i += 3)); do
    instance=${rows[i]} host=${rows[i + 1]}
    dump=$(unit_dump "$instance")
    command=$(dump_value "$dump" 'Command Line')
    [ "$command" = "$root/usr/bin/kestrun-cli -t -r 10 -L seconds:86400 --history \"\\\${STATE_DIRECTORY}/history\" -- ${rows[i + 2]}" ] ||
      fail "kestrun-cli@$instance.service runs '$command', not kestrun-cli ... -- $host"
    [ "$(dump_value "$dump" Description)" = "Kestrun continuous ping of $host" ] ||
      fail "kestrun-cli@$instance.service is described as '$(dump_value "$dump" Description)'"
    # The state directory is named by the escaped instance, which never holds a slash.
    [ "$(dump_value "$dump" StateDirectory)" = "kestrun-cli/$instance" ] ||
      fail "kestrun-cli@$instance.service has the state directory '$(dump_value "$dump" StateDirectory)'"
    [ "$(dump_value "$dump" Environment)" = "XDG_STATE_HOME=/var/lib/kestrun-cli/$instance" ] ||
      fail "kestrun-cli@$instance.service has the environment '$(dump_value "$dump" Environment)'"
  done
  # The limits as systemd reads them: room for a long run (the program holds a few MiB and four
  # threads however long it runs), a bound on a fault.
  dump=$(unit_dump 127.0.0.1)
  local memory tasks
  memory=$(dump_value "$dump" MemoryMax) tasks=$(dump_value "$dump" TasksMax)
  [ "$memory" -ge $((32 << 20)) ] && [ "$memory" -le $((1 << 30)) ] || fail "the unit's MemoryMax is $memory bytes"
  [ "$tasks" -ge 8 ] && [ "$tasks" -le 256 ] || fail "the unit's TasksMax is $tasks"

  # systemd's exposure figure for the unit's sandbox (0 to 10, lower is tighter) stays at 1.9 or
  # below. It takes the instance as a file name (no FILE:NAME form).
  cp "$template" "$stage/units/kestrun-cli@127.0.0.1.service"
  out=$(systemd-analyze security --offline=yes --threshold=19 "$stage/units/kestrun-cli@127.0.0.1.service" 2>&1) ||
    fail "the unit's exposure is over 1.9: $(grep 'Overall' <<<"$out")"

  run_unit_command_by_hand "$root" "$unit_file" "$(dump_value "$dump" 'Command Line')"
}

# systemd's own account of the template loaded as the instance INSTANCE: at debug level, verify
# prints the loaded unit with every specifier resolved. The instance goes in verify's FILE:NAME
# form, as a file name it would be cut at its first colon.
unit_dump() {
  SYSTEMD_LOG_LEVEL=debug systemd-analyze verify --man=no "$template:kestrun-cli@$1.service" 2>/dev/null ||
    fail "systemd-analyze verify failed on kestrun-cli@$1.service"
}

# The value of one "Key: value" line of a unit dump.
dump_value() { sed -n "s/^[[:space:]]*$2: //p" <<<"$1" | head -1; }

# As systemd would run it: a user of its own (the unit's DynamicUser) holding only the unit's
# ambient capabilities, no new privileges, the unit's umask, and XDG_STATE_HOME below a state
# directory of the test's own standing in for %S (/var/lib).
run_unit_command_by_hand() {
  local root=$1 unit_file=$2 command_line=$3 state=$stage/state
  local env_line
  env_line=$(sed -n 's/^Environment=XDG_STATE_HOME=//p' "$unit_file")
  [ "$env_line" = '%S/kestrun-cli/%i' ] || fail "the unit points XDG_STATE_HOME at '$env_line'"
  grep -qx 'StateDirectory=kestrun-cli/%i' "$unit_file" || fail "the unit's StateDirectory is not kestrun-cli/%i"
  local args i
  read -r -a args <<<"$command_line"
  local home=$state/kestrun-cli/127.0.0.1
  # The unit's state directory ($STATE_DIRECTORY, which systemd sets; the dump shows the argument
  # quoted) stands here for the test's.
  for i in "${!args[@]}"; do
    [[ ${args[i]} == *'${STATE_DIRECTORY}/history'* ]] && args[i]=$home/history
  done
  mkdir -p "$home"
  # An installed program's directory is not writable: it then logs below XDG_STATE_HOME.
  chmod a-w "$root/usr/bin"
  local as_unit=()
  if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    local caps
    caps=$(sed -n 's/^AmbientCapabilities=//p' "$unit_file" | tr 'A-Z ' 'a-z\n' | sed 's/^cap_/+/' | paste -sd, -)
    local uid=61234
    chmod 755 "$stage"
    chown -R "$uid:$uid" "$state"
    as_unit=(setpriv --reuid="$uid" --regid="$uid" --clear-groups --inh-caps="-all,$caps"
             --ambient-caps="-all,$caps" --bounding-set="-all,$caps" --no-new-privs)
  else
    echo "note: not root or no setpriv; the unit's command runs as this user"
  fi
  local mask
  mask=$(sed -n 's/^UMask=//p' "$unit_file")
  (umask "${mask:-0022}" && exec env -i PATH=/usr/bin:/bin XDG_STATE_HOME="$home" "${as_unit[@]}" "${args[@]}") \
    >"$stage/unit.out" 2>"$stage/unit.err" &
  local pid=$!
  for _ in $(seq 100); do
    grep -q 'Reply from 127.0.0.1' "$stage/unit.out" 2>/dev/null && break
    sleep 0.1
  done
  kill -TERM "$pid" 2>/dev/null || true   # it may have ended already; its status tells
  local status=0
  wait "$pid" || status=$?
  chmod u+w "$root/usr/bin"
  [ "$status" -eq 0 ] || fail "the unit's command ended with $status after SIGTERM: $(cat "$stage/unit.err")"
  grep -q 'Ping statistics' "$stage/unit.out" || fail "no statistics after the unit's SIGTERM"
  ls "$home/kestrun/"Log*.txt >/dev/null 2>&1 || fail "the unit's command wrote no log below XDG_STATE_HOME"
  cat "$home/kestrun/"Log*.txt | grep -q 'Reply from 127.0.0.1' || fail "the unit's log holds no reply"
  if [ -n "$mask" ] && find "$home/kestrun" -name 'Log*.txt' -perm /007 | grep -q .; then
    fail "a log file is open to others despite UMask=$mask"
  fi
  check_report_over_directory "$root/usr/bin/kestrun-cli" "$home/kestrun"
  # The history the unit keeps beside its logs reads with the same report.
  ls "$state/kestrun-cli/127.0.0.1/history/"*.kst >/dev/null 2>&1 || fail "the unit's command kept no history"
  "$root/usr/bin/kestrun-cli" report --samples "$state/kestrun-cli/127.0.0.1/history" >"$stage/history.out" \
    2>"$stage/report.err" || fail "kestrun-cli report over the unit's history failed: $(cat "$stage/report.err")"
  grep -q ',127.0.0.1,127.0.0.1,reply,' "$stage/history.out" || fail "the unit's history holds no reply"
}

# The report as the README gives it for the service: over the log directory itself, which reads
# the Log*.txt files in it just as a shell that can see them expands the pattern (a caller's
# shell cannot look inside a dynamic user's state directory, below /var/lib/private).
check_report_over_directory() {
  local program=$1 dir=$2 by_dir by_pattern replies
  by_dir=$("$program" report "$dir" 2>"$stage/report.err") ||
    fail "kestrun-cli report over the log directory failed: $(cat "$stage/report.err")"
  by_pattern=$(sh -c '"$1" report "$2"/Log*.txt' sh "$program" "$dir") || fail "kestrun-cli report over $dir/Log*.txt failed"
  [ "$by_dir" = "$by_pattern" ] || fail "the report over the directory differs from the one over its Log*.txt files:
$by_dir
--- over the files:
$by_pattern"
  replies=$(cat "$dir"/Log*.txt | grep -c 'Reply from 127.0.0.1')
  grep -q "^Requests: .* $replies replies" <<<"$by_dir" || fail "the report does not count the log's $replies replies: $by_dir"
}

# Where systemd runs this machine, the installed unit itself pings loopback for a few seconds.
run_installed_unit() {
  if [ ! -d /run/systemd/system ]; then
    echo "note: systemd does not run this machine; the unit's command line was checked by hand (package)"
    return 0
  fi
  # Named as the README says for any host; 127.0.0.1 needs no escaping, so the state directory
  # keeps that name.
  local instance
  instance="kestrun-cli@$(systemd-escape 127.0.0.1).service"
  if [ -e /var/lib/kestrun-cli/127.0.0.1 ] || [ -e /var/lib/private/kestrun-cli/127.0.0.1 ]; then
    echo "note: /var/lib/kestrun-cli/127.0.0.1 exists already; the unit was not started over it"
    return 0
  fi
  systemctl daemon-reload
  systemctl start "$instance" || fail "systemctl start $instance failed: $(systemctl status "$instance" 2>&1)"
  local _
  for _ in $(seq 100); do
    journalctl -q -u "$instance" 2>/dev/null | grep -q 'Reply from 127.0.0.1' && break
    sleep 0.1
  done
  systemctl stop "$instance"
  journalctl -q -u "$instance" | grep -q 'Reply from 127.0.0.1' || fail "the unit logged no reply to the journal"
  ls /var/lib/kestrun-cli/127.0.0.1/kestrun/Log*.txt >/dev/null || fail "the unit wrote no log file in its state directory"
  [ "$(systemctl show -P Result "$instance")" = success ] || fail "the unit did not end in success"
  check_report_over_directory /usr/bin/kestrun-cli /var/lib/kestrun-cli/127.0.0.1/kestrun
  rm -rf /var/lib/private/kestrun-cli/127.0.0.1 /var/lib/kestrun-cli/127.0.0.1
}

check_dpkg() {
  [ "$(id -u)" -eq 0 ] || skip "dpkg -i needs root"
  need dpkg
  if dpkg-query -W -f='${Status}' kestrun 2>/dev/null | grep -q 'installed'; then
    skip "a kestrun package is already installed on this machine; it is left alone"
  fi
  make_package
  # Serialise with other runs of this test; dpkg itself refuses a second writer.
  exec 9>/tmp/kestrun-dpkg-test.lock
  flock 9
  dpkg_installed=1
  dpkg -i "$deb" >"$stage/dpkg-i.log" 2>&1 || { cat "$stage/dpkg-i.log" >&2; fail "dpkg -i failed"; }
  local out
  for f in kestrun kestrun-cli; do
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "/usr/bin/$f" --version) ||
      fail "the installed $f does not run"
    [ "$out" = "$f $version" ] || fail "installed $f --version: $out"
  done
  if sh "$source_dir/tools/icmp-postinst.sh" --needed && command -v getcap >/dev/null; then
    getcap /usr/bin/kestrun-cli | grep -q cap_net_raw || fail "postinst did not grant cap_net_raw"
  fi
  run_installed_unit
  local listed
  listed=$(dpkg -L kestrun)
  dpkg -r kestrun >"$stage/dpkg-r.log" 2>&1 || { cat "$stage/dpkg-r.log" >&2; fail "dpkg -r failed"; }
  dpkg_installed=0
  dpkg-query -W -f='${Status}' kestrun 2>/dev/null | grep -q 'install ok installed' && fail "kestrun still installed after dpkg -r"
  local f
  while read -r f; do
    [ -f "$f" ] && fail "$f is left after dpkg -r"
  done <<<"$listed"
  return 0
}

case $mode in
  install) check_install ;;
  package) check_package ;;
  dpkg) check_dpkg ;;
  *) fail "unknown mode $mode" ;;
esac
echo PASS
