#!/usr/bin/env bash
# Installs the Debian packages in tools/packages.txt that are not installed
# yet (with sudo when not run as root), saying which, or that there is
# nothing to install. `tools/setup.sh viewer` takes only the list's first
# group, what building and running the viewer needs (up to the line that
# starts with "##").
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
case "${1:-}" in
  "") last='$' ;;
  viewer) last='/^##/' ;;
  *) echo "usage: tools/setup.sh [viewer]" >&2; exit 2 ;;
esac
mapfile -t wanted < <(sed -n "1,${last}p" "$here/packages.txt" | grep -v '^\s*#' | grep -v '^\s*$')
missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ -n "${1:-}" ]; then
  packages="the ${#wanted[@]} packages the viewer needs"
  all=$packages
else
  packages="the ${#wanted[@]} packages of tools/packages.txt"
  all="all ${#wanted[@]} packages of tools/packages.txt"
fi
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: $all are installed; nothing to install"
  exit 0
fi
echo "setup: installing ${#missing[@]} of $packages: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y "${missing[@]}"
