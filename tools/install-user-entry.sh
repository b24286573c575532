#!/usr/bin/env bash
# Installs kestrel's desktop entry for the user, pointing at the program given (a build's kestrel), as
# $XDG_DATA_HOME/applications/org.example.kestrel.desktop (~/.local/share/applications without it).
# GNOME 48's portal registers kestrel's application id, and GNOME binds its hot keys, only for a program
# whose desktop entry it finds; GLib takes an entry only where its Exec names a program that exists. An
# absolute path always does, whatever PATH the portal was started with (~/.local/bin often is not on it).
# Made again at each run, the entry follows the build folder; a packaged kestrel's entry is shadowed
# by it until it is removed.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 PROGRAM" >&2; exit 2; }
program=$(realpath "$1")
[ -x "$program" ] || { echo "kestrel: $program is no program" >&2; exit 1; }
source="$(dirname "$0")/../data/org.example.kestrel.desktop"
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
# The path in Exec's double quotes: \ " ` $ escaped for Exec, then every \ doubled for the string value,
# % doubled as it would start a field code.
quoted=$(printf '%s' "$program" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')
entry="$apps/org.example.kestrel.desktop"
tmp=$(mktemp "$apps/.org.example.kestrel.XXXXXX")
while IFS= read -r line; do
  if [[ $line == Exec=kestrel* ]]; then
    printf 'Exec="%s"%s\n' "$quoted" "${line#Exec=kestrel}"
  else
    printf '%s\n' "$line"
  fi
done < "$source" > "$tmp"
chmod 644 "$tmp"
mv "$tmp" "$entry"
echo "kestrel: its desktop entry for $program is $entry"
