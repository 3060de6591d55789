#!/usr/bin/env bash
# The layering of the sources, read from their includes:
#  - the folders under src/ stand in the order below, lowest first: a folder includes only
#    itself and the folders listed before it, so no subsystem reaches up into one built on
#    it (dialogs and subsystems talk to the controller through interfaces);
#  - only widgets/ folders include a widgets/ header or Qt Gui or Qt Widgets, so the
#    daemon's libraries stay free of them;
#  - only announce/media/ includes Qt Multimedia, which links Qt Gui.
# An include is checked where it leads: "../core/X.h" and "X.h" beside the file are read
# as the src/ path they name. The Qt headers are those of the installed modules, so a
# class added to a module in a later Qt is caught too; any subfolder of a module's folder
# (<QtGui/qpa/...>, <QtGui/private/...>) belongs to the module.
set -u
src="${RINGTELL_SOURCE_DIR:?}/src"

# The order of the folders under src/, lowest first. A new folder goes in above every
# folder it includes; the check fails until it is placed.
layers=$(
  cat <<'END'
common     helpers without a subsystem of their own
language   the language table and the texts of every message
controls   the edit controls and the message box every dialog uses
store      the INI files and the caller book
settings   the one table of settings, the preferences dialog
telephony  the lines
lookup     the web directories and their update
history    the call history
sharing    the call outputs: clients, NCID, MQTT
actions    the programs and HTTP requests run for calls
announce   voice files and speech
links      the links to other programs
contacts   the contacts import
carddav    the contacts sync from address book servers
web        the daemon's web page
service    the daemon's systemd glue
core       the controller and the main window
app        the programs
END
)
# Qt modules that need a screen (widgets/ folders only), and Qt Multimedia's.
gui_modules='QtGui QtWidgets QtOpenGL QtOpenGLWidgets QtPrintSupport QtSvg QtSvgWidgets QtMultimediaWidgets'
media_modules='QtMultimedia QtSpatialAudio'
media_folder=announce/media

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

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# "name kind" for every name a header of those modules can be included by without its
# module's folder (<QImage>, <qimage.h>); with the folder, the module's name decides.
{
  for module in $gui_modules; do
    [ -d "$qt_headers/$module" ] &&
      find "$qt_headers/$module" -maxdepth 1 -type f -printf "%f gui\n"
  done
  for module in $media_modules; do
    [ -d "$qt_headers/$module" ] &&
      find "$qt_headers/$module" -maxdepth 1 -type f -printf "%f media\n"
  done
} | sort -u >"$work/qt_names"
# A sanity check of the list itself: a list without these would let everything through.
for must in QWidget QImage QColor qwidget.h; do
  grep -q "^$must gui\$" "$work/qt_names" || {
    echo "test_layering: $must missing from the Qt Gui/Widgets header list" >&2
    exit 1
  }
done

printf '%s\n' "$layers" | awk 'NF { print $1 }' >"$work/layers"
(cd "$src" && find . -type f | sed 's|^\./||') >"$work/files"

# One pass over every include of every source: "./file:line" pairs into awk.
report=$(
  cd "$src" &&
    find . -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' |
    awk -v layers="$work/layers" -v files="$work/files" -v qtnames="$work/qt_names" \
      -v gui_modules="$gui_modules" -v media_modules="$media_modules" \
      -v media_folder="$media_folder" '
      BEGIN {
        while ((getline l < layers) > 0) rank[l] = ++n
        while ((getline f < files) > 0) exists[f] = 1
        while ((getline q < qtnames) > 0) { split(q, p, " "); qt[p[1]] = p[2] }
        split(gui_modules, m, " "); for (i in m) module[m[i]] = "gui"
        split(media_modules, m, " "); for (i in m) module[m[i]] = "media"
      }
      # path with "." and ".." taken out; "../" in front when it leaves src/.
      function normal(path,    parts, count, i, out, depth, stack) {
        count = split(path, parts, "/")
        depth = 0
        out = ""
        for (i = 1; i <= count; i++) {
          if (parts[i] == "" || parts[i] == ".") continue
          if (parts[i] == "..") {
            if (depth > 0) depth--
            else out = out "../"
            continue
          }
          stack[++depth] = parts[i]
        }
        for (i = 1; i <= depth; i++) out = out (i > 1 ? "/" : "") stack[i]
        return out
      }
      function top(path) { return substr(path, 1, index(path, "/") - 1) }
      # The src/ path an include leads to, or "" for one from outside (Qt, the system).
      function target(name, quoted, dir,    beside, path) {
        if (quoted) {
          beside = normal(dir "/" name)
          if (beside in exists) return beside
        }
        path = normal(name)
        if (path in exists) return path
        # A header that is not there (yet) still names where it would be.
        if (quoted && name ~ /^\.\.?\// && beside !~ /^\.\./ && (top(beside) in rank))
          return beside
        if (quoted && (top(path) in rank)) return path
        return ""
      }
      {
        file = substr($0, 3, index($0, ":") - 3)
        line = substr($0, index($0, ":") + 1)
        sub(/^[[:space:]]*#[[:space:]]*include[[:space:]]*/, "", line)
        quoted = substr(line, 1, 1) == "\""
        line = substr(line, 2)
        sub(/[>"].*$/, "", line)
        dir = file
        sub(/\/[^\/]*$/, "", dir)
        if (dir == file) dir = ""
        from = top(file)
        in_widgets = ("/" file) ~ /\/widgets\//
        in_media = index(file, media_folder "/") == 1
        if (!(from in rank) && !(from in told)) {
          told[from] = 1
          print file ": its folder " from "/ is not in the layering (add it to the order at the top of test_layering.sh)"
        }

        to = target(line, quoted, dir)
        shown = (to != "" && to != line) ? line " (" to ")" : line
        if (to != "") {
          into = top(to)
          if (!(into in rank))
            print file " includes " shown ": " into "/ is not in the layering (add it to the order at the top of test_layering.sh)"
          else if ((from in rank) && rank[into] > rank[from])
            print file " includes " shown ": " from "/ may not include " into "/, which is built on it"
          if (!in_widgets && ("/" to) ~ /\/widgets\//)
            print file " includes " shown ": widgets/ headers belong in widgets/ folders"
          next
        }

        kind = ""
        if (line in qt) kind = qt[line]
        slash = index(line, "/")
        if (slash > 0 && (substr(line, 1, slash - 1) in module)) kind = module[substr(line, 1, slash - 1)]
        if (line in module) kind = module[line]
        if (kind == "gui" && !in_widgets)
          print file " includes " line ": Qt Gui and Qt Widgets belong in widgets/ folders"
        if (kind == "media" && !in_media)
          print file " includes " line ": Qt Multimedia belongs in " media_folder "/ alone"
      }'
)
if [ -n "$report" ]; then
  echo "$report"
  echo "test_layering: $(wc -l <<<"$report") include(s) against the layering" >&2
  exit 1
fi
echo "test_layering: the includes keep the layering"
