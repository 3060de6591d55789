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

failures=0
while IFS= read -r -d '' file; do
  rel=${file#"$src"/}
  while IFS= read -r line; do
    header=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"].*/\1/' <<<"$line")
    case "$rel" in
      core/* | app/*) ;;
      *)
        if [[ "$header" == core/* ]]; then
          echo "$rel includes $header: only src/core/ and src/app/ may include the controller"
          failures=$((failures + 1))
        fi
        ;;
    esac
    case "/$rel" in
      */widgets/*) ;;
      *)
        if grep -qx -- "$header" "$gui_names"; then
          echo "$rel includes $header: Qt Gui and Qt Widgets belong in widgets/ folders"
          failures=$((failures + 1))
        fi
        ;;
    esac
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$file")
done < <(find "$src" -type f \( -name '*.cpp' -o -name '*.h' \) -print0)

if [ "$failures" -ne 0 ]; then
  echo "test_layering: $failures include(s) against the layering" >&2
  exit 1
fi
echo "test_layering: the includes keep the layering"
