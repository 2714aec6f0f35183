#!/usr/bin/env bash
# editors/test/vim_test.sh VIM_DIR: Vim loads the generated syntax for a .zup file and puts tricky spots in the right groups.
set -euo pipefail
vim_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each line: line column group, checked on the script below.
cat > "$work/tricky.zup" <<'ZUP'
x = 1 // a comment
message("a != b", {ABC|FLOW 1}, [5 m])
if (a != b) ENDING = 2
! a comment
forlist ({UNITS}, name) y = atan2(1, 2) and time
ZUP
cat > "$work/expected" <<'EXPECTED'
1 7 zupComment
2 1 zupCommand
2 10 zupString
2 19 zupModelVariable
2 33 zupTime
3 1 zupKeyword
3 7 zupOperator
3 13
4 1 zupComment
5 1 zupKeyword
5 29 zupFunction
5 41 zupOperatorWord
5 45 zupLanguageVariable
EXPECTED
{
  echo "set rtp^=$vim_dir"
  echo "filetype on"
  echo "syntax on"
  echo "edit $work/tricky.zup"
  echo "redir! > $work/got"
  echo "echo &filetype"
  while read -r line column _; do
    echo "echo '$line $column ' . synIDattr(synID($line, $column, 1), 'name')"
  done < "$work/expected"
  echo "redir END"
  echo "qa!"
} > "$work/check.vim"
timeout 30 vim -Nu NONE -i NONE -es -S "$work/check.vim"
{ echo zup; sed 's/ *$//' "$work/expected"; } > "$work/want"
{ sed '/^$/d; s/ *$//' "$work/got"; echo; } | sed '/^$/d' > "$work/have"
diff "$work/want" "$work/have"
