#!/bin/bash
# scripts/check-layers.sh on a small tree of its own: an include the page's table allows
# passes, one it does not fails naming the file, the line and the include, and a folder with
# code but no row fails too.
#   check_layers_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cd "$work"
git init -q .
mkdir -p scripts doc engine view/include/Thing platform/appkit/include/AppKit
cp "$source_dir/scripts/check-layers.sh" scripts/
cat >doc/ARCHITECTURE.md <<'PAGE'
# Architecture

## Which folder may include which

| folder | includes |
|---|---|
| engine | (the system only) |
| view | engine/Parameters.h, platform/appkit (its views) |
| platform/appkit | (the system only) |

## Next section

| lv2 | engine |
PAGE
echo '#pragma once' >engine/Parameters.h
echo '#pragma once' >engine/RenderPipeline.h
echo '#pragma once' >platform/appkit/include/AppKit/NSView.h
echo '#pragma once' >view/include/Thing/Thing.h
printf '#include "engine/Parameters.h"\n#include <AppKit/NSView.h>\n#include <Thing/Thing.h>\n#include <vector>\n' >view/View.cpp
git add -A

./scripts/check-layers.sh >out 2>err || fail "allowed includes refused: $(cat err)"

printf '#include "view/View.h"\n#include "engine/RenderPipeline.h"\n' >view/Other.cpp
echo '#pragma once' >view/View.h
git add -A
if ./scripts/check-layers.sh >out 2>err; then fail "a view file including the render passed"; fi
grep -q 'view/Other.cpp:2: includes engine/RenderPipeline.h' err || fail "no file and include named: $(cat err)"
[ "$(grep -c 'includes' err)" = 1 ] || fail "more than the one crossing reported: $(cat err)"

git rm -qf view/Other.cpp
mkdir lv2 && echo '#include "engine/Parameters.h"' >lv2/Plugin.cpp
git add -A
if ./scripts/check-layers.sh >out 2>err; then fail "a folder without a row passed"; fi
grep -q 'lv2 has code but no row' err || fail "the folder without a row is not named: $(cat err)"
echo "check-layers: allowed passes, crossings and folders without rows fail"
