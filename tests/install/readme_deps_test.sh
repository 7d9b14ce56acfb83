#!/usr/bin/env bash
# The README's list of the Debian packages the build and the tests need is the
# list scripts/deps.sh installs, name for name. Argument: source dir.
set -euo pipefail
source=$1
deps=$(sed -n 's/^packages=(\(.*\) \${FPX_DEPS_EXTRA.*/\1/p' "$source/scripts/deps.sh" | tr ' ' '\n' | LC_ALL=C sort)
[ -n "$deps" ] || { echo "FAIL: no package list in scripts/deps.sh"; exit 1; }
# The README's paragraph: from "(`scripts/deps.sh`):" to "(`make deb`", names
# separated by commas and "and".
readme=$(tr '\n' ' ' <"$source/README.md" | sed -n 's/.*(`scripts\/deps\.sh`): \(.*\) (`make deb`.*/\1/p' |
  sed 's/,/ /g; s/ and / /g' | tr -s ' ' '\n' | sed '/^$/d' | LC_ALL=C sort)
if [ "$deps" != "$readme" ]; then
  echo "FAIL: README and scripts/deps.sh differ (< deps.sh, > README):"
  diff <(echo "$deps") <(echo "$readme") || true
  exit 1
fi
echo "README lists the $(wc -l <<<"$deps") packages of scripts/deps.sh"
