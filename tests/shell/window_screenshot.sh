#!/bin/sh
# Grabs the main window under Xvfb into PNG files and lists any caption that does not fit its
# bounds. Usage: tests/shell/window_screenshot.sh BUILD_DIR [OUT_DIR]
set -eu
build=${1:?build folder}
out=${2:-$build/screenshots}
mkdir -p "$out"
shot="$build/tests/kestrun_window_shot"
status=0
for state in default log locked; do
  arg=""
  [ "$state" = default ] || arg="--state=$state"
  xvfb-run -a -s "-screen 0 1024x768x24" "$shot" "$out/window-$state.png" $arg || status=$?
done
exit $status
