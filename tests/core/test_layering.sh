#!/usr/bin/env bash
# The layering of the sources, read from their includes:
#  - only the controller's own folder (src/core/) and the entry points (src/app/) include
#    core/ headers: dialogs and subsystems talk to the controller through interfaces;
#  - only widgets/ folders include Qt Gui or Qt Widgets headers, so the daemon's libraries
#    stay free of them.
# The Qt headers are those of the installed QtGui and QtWidgets modules, so a class added
# to either module in a later Qt is caught too.
set -u
src="${RINGTELL_SOURCE_DIR:?}/src"

qt_headers=
for query in "qmake6 -query QT_INSTALL_HEADERS" "qtpaths6 --query QT_INSTALL_HEADERS"; do
  qt_headers=$($query 2>/dev/null) && [ -d "$qt_headers/QtGui" ] && break
  qt_headers=
done
if [ -z "$qt_headers" ]; then
  qt_headers=$(ls -d /usr/include/*/qt6 /usr/include/qt6 2>/dev/null | head -n1)
fi
if [ ! -d "$qt_headers/QtWidgets" ] || [ ! -d "$qt_headers/QtGui" ]; then
  echo "test_layering: the QtGui and QtWidgets headers were not found" >&2
  exit 1
fi

# Every name a file of those modules can be included by: <QtGui>, <QtGui/QImage>,
# <QImage>, <qimage.h>.
gui_names=$(mktemp)
trap 'rm -f "$gui_names"' EXIT
{
  echo QtGui
  echo QtWidgets
  for module in QtGui QtWidgets; do
    find "$qt_headers/$module" -maxdepth 1 -type f -printf '%f\n' |
      sed -e "p" -e "s|^|$module/|"
  done
} | sort -u >"$gui_names"
# A sanity check of the list itself: a list without these would let everything through.
for must in QWidget QImage QColor QtWidgets/QWidget qwidget.h; do
  grep -qx "$must" "$gui_names" || {
    echo "test_layering: $must missing from the Qt Gui/Widgets header list" >&2
    exit 1
  }
done

# One pass over every include of every source: "file:line" pairs into awk, which knows
# the Qt Gui and Widgets names.
report=$(
  cd "$src" &&
    find . -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' |
    awk -v names="$gui_names" '
      BEGIN { while ((getline n < names) > 0) gui[n] = 1 }
      {
        file = substr($0, 3, index($0, ":") - 3)
        line = substr($0, index($0, ":") + 1)
        sub(/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]/, "", line)
        sub(/[>"].*$/, "", line)
        if (file !~ /^(core|app)\// && line ~ /^core\//)
          print file " includes " line ": only src/core/ and src/app/ may include the controller"
        if (("/" file) !~ /\/widgets\// && (line in gui))
          print file " includes " line ": Qt Gui and Qt Widgets belong in widgets/ folders"
      }'
)
if [ -n "$report" ]; then
  echo "$report"
  echo "test_layering: $(wc -l <<<"$report") include(s) against the layering" >&2
  exit 1
fi
echo "test_layering: the includes keep the layering"
