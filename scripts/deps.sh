#!/bin/sh
# Installs the Debian packages the project needs: by default what building and running it
# takes (scripts/packages.txt); with --test also what the tests, style checks and the Debian
# package take (scripts/packages-test.txt). As root it runs apt-get; otherwise it prints the
# command to run as root and fails.
set -e
here=$(dirname "$0")
lists="$here/packages.txt"
case "${1:-}" in
"") ;;
--test) lists="$lists $here/packages-test.txt" ;;
*)
    echo "usage: $0 [--test]" >&2
    exit 2
    ;;
esac
# shellcheck disable=SC2086 # the lists are two file names without spaces
packages=$(cat $lists | grep -v '^#' | tr '\n' ' ')
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
else
    command="apt-get update && apt-get install -y --no-install-recommends$missing"
    echo "Missing Debian packages. Install them as root:" >&2
    if command -v sudo >/dev/null 2>&1; then
        echo "  sudo sh -c '$command'" >&2
    else
        echo "  su -c '$command'" >&2
    fi
    exit 1
fi
