#!/usr/bin/env bash
# test_layering on a copy of src/ with one include against the layering planted at a time:
# each must fail the check, and its report must name the file and the include. The copy
# as it is passes. The plants are the ways an include slipped through before: a widgets/
# header of another folder or of the file's own, a relative path up into the controller,
# Qt Multimedia beside the player, a subfolder of Qt Gui, an include reaching up the order.
set -u
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -a "${RINGTELL_SOURCE_DIR:?}/src" "$work/src"

failures=0
check() {
  RINGTELL_SOURCE_DIR="$work" bash "$here/test_layering.sh" >"$work/report" 2>&1
}

if ! check; then
  echo "the unchanged copy fails the check:"
  cat "$work/report"
  exit 1
fi

# file under src/ | include line | what the report names
while IFS='|' read -r file include named; do
  [ -n "$file" ] || continue
  # A file the tree no longer has is planted as a new one.
  rm -f "$work/planted"
  [ -e "$work/src/$file" ] && cp -a "$work/src/$file" "$work/planted"
  printf '%s\n' "$include" >>"$work/src/$file"
  if check; then
    echo "not caught: $include in $file"
    failures=$((failures + 1))
  elif ! grep -qF -- "$file includes $named" "$work/report"; then
    echo "caught without naming it: $include in $file; the report:"
    cat "$work/report"
    failures=$((failures + 1))
  fi
  if [ -e "$work/planted" ]; then
    mv "$work/planted" "$work/src/$file"
  else
    rm "$work/src/$file"
  fi
done <<'EOF'
sharing/CallEvent.cpp|#include <QGuiApplication>|QGuiApplication: Qt Gui
links/TLinkRunner.cpp|#include "settings/widgets/TfSettings.h"|settings/widgets/TfSettings.h: widgets/
settings/Settings.cpp|#include "../core/TRingtellForm.h"|../core/TRingtellForm.h (core/TRingtellForm.h): settings/ may not include core/
announce/TAnnouncer.cpp|#include <QtMultimedia/QMediaPlayer>|QtMultimedia/QMediaPlayer: Qt Multimedia
common/Rt_common.cpp|#include <QtGui/qpa/qplatformwindow.h>|QtGui/qpa/qplatformwindow.h: Qt Gui
core/TRingtellForm.cpp|#include "core/widgets/TTrayIcon.h"|core/widgets/TTrayIcon.h: widgets/
core/TRingtellForm.cpp|#include "widgets/TTrayIcon.h"|widgets/TTrayIcon.h (core/widgets/TTrayIcon.h): widgets/
settings/TPreferencesHost.h|#include "lookup/DirectoryUpdate.h"|lookup/DirectoryUpdate.h: settings/ may not include lookup/
EOF

if [ "$failures" -gt 0 ]; then
  echo "test_layering_planted: $failures planted include(s) not reported" >&2
  exit 1
fi
echo "test_layering_planted: every planted include was reported"
