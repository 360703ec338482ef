#!/usr/bin/env bash
# Prints the NSIS commands that remove what the installer puts into $INSTDIR from the
# program folder FOLDER: every file by its name, then every subfolder, deepest first,
# with a plain RMDir that leaves a folder alone while anything else is in it.
#   packaging/windows/uninstall-list.sh FOLDER > uninstall-files.nsh
set -euo pipefail
folder=${1:?usage: uninstall-list.sh FOLDER}
[ -d "$folder" ] || { echo "uninstall-list.sh: no folder $folder" >&2; exit 2; }
# NSIS reads "$" as the start of a variable; "$$" is a dollar sign.
nsis_path() { local p=${1//\$/\$\$}; printf '$INSTDIR\\%s' "${p//\//\\}"; }
cd "$folder"
echo "; Made by packaging/windows/uninstall-list.sh from the program folder; not to be edited."
while IFS= read -r -d '' f; do
  printf 'Delete "%s"\n' "$(nsis_path "${f#./}")"
done < <(find . -type f -print0 | LC_ALL=C sort -z)
while IFS= read -r -d '' d; do
  printf 'RMDir "%s"\n' "$(nsis_path "${d#./}")"
done < <(find . -mindepth 1 -type d -print0 | LC_ALL=C sort -rz)
