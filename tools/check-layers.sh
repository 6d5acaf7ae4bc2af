#!/usr/bin/env bash
# The layer rules over the one include root: every project include names its layer
# ("history/HistoryStore.h"), and a layer includes only the layers below it. Prints each include
# that breaks a rule and exits 1 when there is one. Run by ctest as layer_rules.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

lower="common engine log settings history"
# folder: the include prefixes it may use (besides its own folder)
rules=(
  "common:"
  "engine:common"
  "log:common"
  "settings:common"
  "history:common engine log"
  "cli:$lower"
  "shell/widgets:$lower"
  "shell/console:$lower shell/widgets"
  "shell/tray:$lower shell/widgets shell/ProgramTexts.h"
  "shell/alerts:$lower shell/widgets"
  "shell/historyview:$lower shell/widgets shell/tray shell/alerts shell/ProgramTexts.h"
  "shell/window:$lower shell"
  "shell/KestrunMain.cpp:$lower shell/window"
)

bad=0
for rule in "${rules[@]}"; do
  folder=${rule%%:*}
  allowed="$folder ${rule#*:}"
  [ -e "$folder" ] || { echo "no such folder: $folder"; bad=1; continue; }
  while IFS=: read -r file line text; do
    target=$(sed -E 's/.*#\s*include\s+"([^"]+)".*/\1/' <<<"$text")
    # Qt's generated files and same-folder private headers of a library are not layers.
    [[ $target == moc_* || $target == */moc_* || $target == ui_* ]] && continue
    if [[ $target != */* ]]; then
      echo "$file:$line: include without its layer: \"$target\""
      bad=1
      continue
    fi
    ok=0
    for prefix in $allowed; do
      if [[ $target == "$prefix" || $target == "$prefix"/* ]]; then ok=1; break; fi
    done
    if [ $ok -eq 0 ]; then
      echo "$file:$line: $folder may not include \"$target\""
      bad=1
    fi
  done < <(grep -rHnE '^\s*#\s*include\s+"' "$folder" --include='*.h' --include='*.cpp' || true)
done
exit $bad
