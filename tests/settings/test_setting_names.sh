#!/usr/bin/env bash
# The program reads and writes a setting through its row of the one settings table
# (Setting::WebPort), never by the name in the file. A name typed at a call site skips
# the row's default, capacity and kind, and a second spelling of the same setting goes
# unnoticed: that is how the defaults and port rules of the settings came apart before.
# The by-name layer (ReadSetting, ReadIntSetting, WriteSetting) belongs to the table's
# own files, src/settings/Settings.{h,cpp}, and to the tests.
set -u
root="${RINGTELL_SOURCE_DIR:?}"

# What no line of the program may hold: a setting's name as a literal in a call, and any
# call of the by-name layer (which also catches a name kept in a constant).
patterns=(
    'Setting[[:space:]]*\([[:space:]]*QStringLiteral[[:space:]]*\('
    'Setting[[:space:]]*\([[:space:]]*QLatin1String[[:space:]]*\('
    '\b(ReadSetting|ReadIntSetting|WriteSetting)[[:space:]]*\('
)
args=()
for p in "${patterns[@]}"; do args+=(-e "$p"); done

report=$(
    cd "$root" &&
        grep -rnE --include='*.cpp' --include='*.h' "${args[@]}" src tools |
        grep -vE '^src/settings/Settings\.(h|cpp):'
)
if [ -n "$report" ]; then
    echo "$report"
    echo "test_setting_names: $(wc -l <<<"$report") line(s) name a setting instead of" \
        "reading it through its Setting row" >&2
    exit 1
fi
echo "test_setting_names: every setting is read and written through the table"
