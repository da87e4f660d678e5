#!/bin/bash
# The Debian package: built by cpack from the main build of .ci/run, judged by lintian (no
# errors; every warning named in the README's packaging notes), its files the same as an
# install under /usr, and, unpacked into a temporary root, vrell and the LV2 plug-ins working
# from there.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
build=$(realpath "${1:-${VRELL_BUILD_DIR:-build}}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "-- cpack -G DEB"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" ||
    { cat "$work/cpack.log"; exit 1; }
deb=$work/out/orvane-vrell_1.0.0-1_amd64.deb
[ -f "$deb" ] || { echo "no $(basename "$deb"):"; ls "$work/out"; exit 1; }
dpkg-deb --field "$deb" Package Version Architecture Section Depends
dpkg-deb --field "$deb" Depends | grep -q 'libsndfile1' ||
    { echo "Depends was not worked out from the binaries"; exit 1; }
# The editor's font, which no binary links.
dpkg-deb --field "$deb" Depends | grep -q 'fonts-open-sans' ||
    { echo "Depends lacks the editor's font (fonts-open-sans)"; exit 1; }

echo "-- lintian"
lintian --fail-on error --display-level '>=warning' "$deb" 2>&1 | grep -v 'root privileges' |
    tee "$work/lintian.txt" || true
if grep -q '^E:' "$work/lintian.txt"; then
    echo "lintian reports errors"
    exit 1
fi
for tag in $(sed -n 's/^W: [^ ]* \([a-z0-9-]*\).*/\1/p' "$work/lintian.txt" | sort -u); do
    grep -q -- "$tag" "$source_dir/README.md" ||
        { echo "lintian warning $tag is neither fixed nor named in the README's packaging notes"; exit 1; }
done

echo "-- the package's files against an install under /usr"
DESTDIR="$work/staged" cmake --install "$build" --prefix /usr >/dev/null
(cd "$work/staged" && find . -mindepth 1 | sed 's|^\./||' | sort) >"$work/installed.txt"
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./||; s|/$||' | grep -v '^$' | sort >"$work/packaged.txt"
diff -u "$work/installed.txt" "$work/packaged.txt" || { echo "the package and the install differ"; exit 1; }
echo "$(grep -c . "$work/packaged.txt") paths, the same in both"

echo "-- unpacked into a temporary root"
dpkg-deb -x "$deb" "$work/root"
mkdir "$work/run"
cd "$work/run"
"$work/root/usr/bin/vrell" --version
env -u VRELL_COMPONENT "$work/root/usr/bin/vrell" demo --out demo
ls demo
for f in input pure ring phase; do test -s "demo/$f.wav"; done
zcat "$work/root/usr/share/man/man1/vrell.1.gz" | grep -q '^\.TH VRELL 1'
LV2_PATH="$work/root/usr/lib/lv2" lv2ls | tee "$work/lv2ls.txt"
[ "$(grep -c '^https://orvane.com/lv2/vrell#' "$work/lv2ls.txt")" -eq 5 ]
echo "-- package ok: $(basename "$deb")"
