#!/usr/bin/env bash
# tests/packaging/completion_test.sh BIN_DIR: the bash completion offers each program's options, its files and nothing after a value option.
set -u
bin=$1
source "$(dirname "$0")/../../packaging/completion.bash"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && touch a.zup b.zuf c.model d.txt && mkdir sub
failures=0
# expect WORDS... -- EXPECTED: completing the last word gives exactly EXPECTED (sorted, blank-separated).
expect() {
  local words=() expected
  while [[ $1 != "--" ]]; do words+=("$1"); shift; done
  expected=$2
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _zup_completion
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" != "$expected" ]; then
    echo "completing '${words[*]}': got '$got', expected '$expected'"
    failures=$((failures + 1))
  fi
}
expect "$bin/zup" -n -- "-nomm -npstatus"
expect "$bin/zup" --v -- "--version"
expect "$bin/zup" "" -- "a.zup b.zuf sub"
expect "$bin/zup" -log "" -- "a.zup b.zuf c.model d.txt sub"
expect "$bin/zup" -mid "" -- ""
expect "$bin/zupsim" "" -- "c.model sub"
expect "$bin/zupsim" -s -- "-segment -set -silent -single-reads -single-sets -slow -speed -step"
expect "$bin/zupmon" -stop- -- "-stop-after -stop-after-lines -stop-on"
expect "$bin/zupmon" "" -- ""
[ "$failures" -eq 0 ]
