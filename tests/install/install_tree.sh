#!/bin/bash
# The installed tree on its own: `cmake --install` from the build tree into a temporary prefix,
# the prefix moved elsewhere, then vrell and an LV2 host run from there. Every file they open
# is traced (strace), and none may lie in the build or the source tree; where tracing is not
# allowed, the two trees are hidden under empty mounts in a private mount namespace instead.
# The shared build tree itself is never touched, so this runs beside the other tests.
# usage: install_tree.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/vrell-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

cmake --install "$build" --prefix "$work/staged" >"$work/install.log"
mv "$work/staged" "$work/moved"
prefix=$work/moved

# Run paths: only $ORIGIN-relative RUNPATH entries, and every needed library found, none of
# them in the build tree.
elves=0
while IFS= read -r -d '' f; do
    [ "$(head -c 4 "$f" | tr -d '\0')" = $'\x7fELF' ] || continue
    elves=$((elves + 1))
    name=${f#"$prefix"/}
    dynamic=$(readelf -d "$f")
    if grep -q '(RPATH)' <<<"$dynamic"; then fail "$name has an RPATH (want RUNPATH)"; fi
    runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p' <<<"$dynamic")
    IFS=: read -ra entries <<<"$runpath"
    for e in "${entries[@]}"; do
        case $e in '$ORIGIN' | '$ORIGIN/'*) ;; *) fail "$name: run path '$e' is not relative to \$ORIGIN" ;; esac
    done
    resolved=$(ldd "$f" 2>&1 || true)
    if grep -q 'not found' <<<"$resolved"; then
        fail "$name: $(grep 'not found' <<<"$resolved" | tr -s ' \t' ' ')"
    fi
    if grep -qF -e "$build" -e "$source" <<<"$resolved"; then
        fail "$name loads from the build or source tree: $(grep -F -e "$build" -e "$source" <<<"$resolved")"
    fi
done < <(find "$prefix" -type f -print0)
[ "$elves" -ge 10 ] || fail "only $elves ELF files installed"

for f in bin/vrell lib/orvane-vrell/OrvaneVrell.component/Contents/Info.plist \
    lib/lv2/orvane-vrell.lv2/manifest.ttl share/man/man1/vrell.1.gz \
    share/bash-completion/completions/vrell share/doc/orvane-vrell/README.md \
    share/doc/orvane-vrell/copyright; do
    [ -s "$prefix/$f" ] || fail "$f is not installed"
done
ls "$prefix"/share/orvane-vrell/presets/*.aupreset >/dev/null || fail "no .aupreset installed"

# The installed programs (the headless editor loads the installed view bundle), from a folder
# of their own, with nothing in the environment that points back at the trees.
mkdir "$work/run"
cat >"$work/run.sh" <<'SCRIPT'
set -e
cd "$1"
p=$2
"$p/bin/vrell" --version >version.txt
"$p/bin/vrell" info >info.txt
"$p/bin/vrell" demo --quiet
"$p/bin/vrell" validate --seed 7 >validate.txt
"$p/bin/vrell" editor --headless --screenshot editor.png
LV2_PATH="$p/lib/lv2" lv2ls >lv2ls.txt
SCRIPT
cd "$work/run"
run=(env -u VRELL_COMPONENT -u LV2_PATH -u LD_LIBRARY_PATH -u OLDPWD PWD="$work/run"
    bash "$work/run.sh" "$work/run" "$prefix")
if strace -f -qq -o /dev/null true 2>/dev/null; then
    echo "-- traced with strace"
    strace -f -qq -e trace=%file -o "$work/trace" "${run[@]}" || fail "an installed command failed"
    if grep -qF -e "\"$build" -e "\"$source" "$work/trace"; then
        fail "read from the build or source tree:"
        grep -F -e "\"$build" -e "\"$source" "$work/trace" | head -20 >&2
    fi
else
    hide="mount -t tmpfs none '$build' && mount -t tmpfs none '$source' && exec \"\$@\""
    if unshare -m true 2>/dev/null; then userns=(); else userns=(-r); fi
    echo "-- no tracing here: build and source trees hidden in a private mount namespace"
    unshare "${userns[@]}" -m sh -c "$hide" sh "${run[@]}" || fail "an installed command failed"
fi

cd "$work/run"
grep -qx 'vrell (Orvane Vrell) [0-9.]*' <(head -1 version.txt 2>/dev/null) || fail "vrell --version: $(cat version.txt 2>/dev/null)"
grep -qF "bundle $prefix/lib/orvane-vrell/OrvaneVrell.component" info.txt ||
    fail "vrell info does not use the moved component: $(grep bundle info.txt)"
for f in input pure ring phase; do
    [ -s "vrell-demo/$f.wav" ] || fail "vrell demo wrote no $f.wav"
done
for f in pure ring phase; do
    [ -s "vrell-demo/$f.png" ] || fail "vrell demo wrote no $f.png"
done
[ -s editor.png ] || fail "the headless editor drew no picture (its view bundle did not load)"
grep -q 'VALIDATION PASSED' validate.txt || fail "vrell validate: $(tail -1 validate.txt 2>/dev/null)"
for v in mono mono_stereo stereo; do
    grep -qx "https://orvane.com/lv2/vrell#$v" lv2ls.txt || fail "lv2ls does not list #$v"
done

# The installed README is for installed use: no build-tree paths, and its commands run as a
# user types them, with the moved vrell on the PATH (a block after a "not run by the install
# test" marker is left out).
readme=$prefix/share/doc/orvane-vrell/README.md
if grep -n 'build/' "$readme" >&2; then fail "the installed README names the build tree"; fi
awk '/^<!-- not run by the install test/ { skip = 1; next }
     /^    vrell / { if (!skip) print substr($0, 5); next }
     /^    / || /^$/ { next }
     { skip = 0 }' "$readme" >"$work/readme.sh"
[ "$(grep -c . "$work/readme.sh")" -ge 5 ] || fail "the installed README shows fewer than 5 commands"
mkdir "$work/readme"
(cd "$work/readme" && env -u VRELL_COMPONENT PATH="$prefix/bin:$PATH" bash -e "$work/readme.sh") \
    >"$work/readme.log" 2>&1 || fail "a command of the installed README failed: $(tail -3 "$work/readme.log")"

# Without its component the moved vrell says where it looked, and looks nowhere else.
mv "$prefix/lib/orvane-vrell/OrvaneVrell.component" "$work/aside.component"
status=0
env -u VRELL_COMPONENT "$prefix/bin/vrell" info >/dev/null 2>"$work/err" || status=$?
[ "$status" -eq 1 ] || fail "vrell info without its component: status $status, want 1"
grep -qF "$prefix/lib/orvane-vrell/OrvaneVrell.component" "$work/err" ||
    fail "the error does not name the installed place: $(cat "$work/err")"

[ "$failures" -eq 0 ] || exit 1
echo "installed tree: $elves ELF files, all run paths relative, nothing read from the build tree"
