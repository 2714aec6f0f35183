#!/bin/sh
# docs/man/lint.sh MAN_DIR ZUP PAGE...: each page renders without a groff warning, and zup.1 names every option and variable of `zup --help`.
set -u
man_dir=$1 zup=$2
shift 2
status=0
for page in "$@"; do
  warnings=$(groff -ww -man -z "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "$page: $warnings"
    status=1
  fi
done
# The help's first column, in its Options and Environment parts: one name a line.
names=$("$zup" --help | awk '/^(Options|Environment):$/ { on = 1; next } /^[^ ]/ { on = 0 } on && /^  [^ ]/ { print $1 }')
text=$(groff -man -Tascii -P-cbou "$man_dir/zup.1" 2>/dev/null)
for name in $names; do
  case "$text" in
    *"$name"*) ;;
    *) echo "zup.1 does not name $name, which zup --help lists"; status=1 ;;
  esac
done
exit $status
