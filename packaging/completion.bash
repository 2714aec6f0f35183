# packaging/completion.bash: bash completion for zup, zupsim, zupmon and zupua; installed once under each program's name.
#
# Options come from the program's own --help, so they never fall behind it. Files: scripts
# (.zup) and command files (.zuf) for zup, model files (.model) and FMUs (.fmu) for zupsim, any file after an
# option that names one (-log, -journal).

_zup_options() {
  "$1" --help 2>/dev/null | awk '/^  -/ { sub(/,$/, "", $1); print $1 }'
}

_zup_complete() {
  local program=$1 current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD-1]}
  COMPREPLY=()
  case "$previous" in
    -log|-LOG|-journal|-map|-ua-password-file|-cert|-key|-pki) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$current")); return ;;
    -mid|-MID|-persist|-instance|-host|-speed|-push|-exit-at|-silent|-step|-set|-rename|-stop-after-lines|-stop-on|-stop-after|-endpoint|-time-node|-security|-policy|-ua-user) return ;;
  esac
  if [[ $current == -* ]]; then
    COMPREPLY=($(compgen -W "$(_zup_options "$program")" -- "$current"))
    return
  fi
  local pattern
  case "${program##*/}" in
    zup) pattern='*.@(zup|zuf)' ;;
    zupsim) pattern='*.@(model|fmu)' ;;
    *) return ;;
  esac
  compopt -o filenames 2>/dev/null
  local IFS=$'\n'
  COMPREPLY=($(compgen -d -- "$current"; shopt -s extglob nullglob; compgen -G "$current$pattern"))
}

_zup_completion() { _zup_complete "${COMP_WORDS[0]}"; }
complete -F _zup_completion zup zupsim zupmon zupua
