#!/usr/bin/env bash
# fpxconv's bash completion in a plain bash (extglob off, no bash-completion
# helpers): options, option values after the option and after "=" (split off
# as bash does, and in the same word), files by extension in any case,
# folders, and the mode sections of the profile named on the command line.
# Argument: the completion file.
set -uo pipefail
completion=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/fpx-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir sub
touch a.fpx B.FPX c.png notes.txt fpx
printf '[ir_fpx]\n~Mode=Small\n[Small]\nDriver=ir_fpx.0\n' >my.ini

shopt -u extglob
# shellcheck disable=SC1090
source "$completion" || exit 1
failures=0
# check WANT WORD... : completes the last WORD of "fpxconv WORD..."; WANT is
# the sorted replies, space separated.
check() {
  local want=$1 got
  shift
  COMP_WORDS=(fpxconv "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _fpxconv
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" != "$want" ]; then
    echo "FAIL: fpxconv $* -> '$got', want '$want'"
    failures=$((failures + 1))
  fi
}
check "--files-from --format --framework" --f
check "--jobs --json" --j
check "pdf png" --format p
check "emf pdf png svg tiff" --format =
check "pdf png" --format = p
check "--format=pdf --format=png" --format=p
check "small" --resolution = sm
check "--resolution=small" --resolution=sm
check "middle" --resolution m
check "256" --size 2
check "--recursive --report --resolution" --re
check "white" --background w
check "8" --png-level 8
check "1 16" --threads 1
check "B.FPX a.fpx c.png sub" ""
check "a.fpx" a
check "my.ini sub" --profile ""
check "sub" -o ""
check "Small ir_fpx" --profile my.ini --mode ""
check "Small" --profile = my.ini --mode = S
check "" --mode ""
shopt -q extglob && { echo "FAIL: the completion turned extglob on"; failures=$((failures + 1)); }
[ $failures -eq 0 ] || exit 1
echo "completion: all cases good"
