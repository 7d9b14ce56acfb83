#!/usr/bin/env bash
# The no-root recipe of docs/USING.md ("Without root"), run as written: the
# shell block after the recipe's marker, in a home folder of its own, with a
# build folder of its own. Then, with nothing but what the recipe leaves in
# ~/.profile: fpxconv from ~/.local/bin converts, a GTK program opens the demo
# sample through the recipe's loaders cache, GIO types it image/x-fpx from the
# user's MIME database, gdk-pixbuf-thumbnailer makes a thumbnail, and the
# thumbnailer entry is in place. make uninstall removes the installed files
# and the MIME database made for them.
# Arguments: source dir, build jobs.
set -euo pipefail
source=$1 jobs=${2:-4}
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/fpx-user-prefix.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/home"
# The recipe's block: the first sh block after the marker line.
awk '/<!-- user-prefix recipe/ { on = 1; next } on && /^```sh$/ { copy = 1; next } copy && /^```$/ { exit } copy' \
  "$source/docs/USING.md" >"$work/recipe.sh"
grep -q '^make install PREFIX=\$HOME/.local$' "$work/recipe.sh" || fail "no recipe found in docs/USING.md"

# The recipe runs in the checkout; its make uses a build folder of our own.
(
  cd "$source"
  env -i PATH="$PATH" HOME="$work/home" MAKEFLAGS="BUILD=$work/build JOBS=$jobs" bash -euo pipefail "$work/recipe.sh"
) >"$work/recipe.log" 2>&1 || { tail -40 "$work/recipe.log"; fail "the recipe failed"; }

local=$work/home/.local
[ -x "$local/bin/fpxconv" ] || fail "fpxconv is not in ~/.local/bin"
[ -f "$local/share/thumbnailers/fpx.thumbnailer" ] || fail "no thumbnailer entry in ~/.local/share/thumbnailers"
cc -std=c99 "$source/tests/install/open_with_gdk_pixbuf.c" $(pkg-config --cflags --libs gdk-pixbuf-2.0) \
  -o "$work/open" || fail "the gdk-pixbuf program"

# A login shell of the user: HOME and what ~/.profile exports, nothing else of ours.
as_user() {
  env -i PATH="$local/bin:$PATH" HOME="$work/home" bash -c '. "$HOME/.profile"; cd "$0"; exec "$@"' "$work" "$@"
}
sample=$work/sample.fpx
cp "$source/data/sample.fpx" "$sample"
as_user fpxconv -q "$sample" "$work/user.png" || fail "fpxconv from ~/.local/bin"
size=$(as_user "$work/open" "$work/user.png" | cut -d' ' -f2)
opened=$(as_user "$work/open" "$sample") || fail "a GTK program cannot open the sample through the user's cache"
[ "$opened" = "fpx $size" ] || fail "the GTK program saw '$opened', fpxconv's PNG is $size"
if command -v gio >/dev/null 2>&1; then
  type=$(as_user gio info -a standard::content-type "$sample" | sed -n 's/^ *standard::content-type: //p')
  [ "$type" = image/x-fpx ] || fail "GIO types the sample '$type'"
fi
if command -v gdk-pixbuf-thumbnailer >/dev/null 2>&1; then
  as_user gdk-pixbuf-thumbnailer -s 128 "$sample" "$work/thumb.png" || fail "gdk-pixbuf-thumbnailer"
  [ "$(as_user "$work/open" "$work/thumb.png")" = "png 128x96" ] || fail "the thumbnail is not 128 x 96"
fi

# Without the recipe's variable the system does not know the loader: the cache is what serves it.
env -i PATH="$PATH" HOME="$work/home" "$work/open" "$sample" >/dev/null 2>&1 &&
  fail "the sample opened without the recipe's loaders cache"

make -C "$source" uninstall BUILD="$work/build" >"$work/uninstall.log" 2>&1 || { cat "$work/uninstall.log"; fail "make uninstall"; }
# Left: the recipe's own loaders cache (and folders), nothing of the install's.
left=$(cd "$local" && find . ! -type d | sed 's|^\./||')
[ "$left" = lib/gdk-pixbuf-loaders.cache ] || fail "make uninstall left in ~/.local: $left"
echo "the no-root recipe: installed, GTK, GIO, thumbnailer, uninstalled: all good"
