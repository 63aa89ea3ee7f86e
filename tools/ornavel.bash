# bash completion for ornavel: its commands, each command's options,
# directories after -C, and files for the commands that take one. Directory
# names end in "/", not a space, so that a path can go on.

_ornavel() {
  local word=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD - 1]}
  local commands="list get find set remove new slot check diff export import edit demo help"
  if [[ $previous == -C ]]; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -d -- "$word")
    return
  fi
  # The command is the first word that is neither an option nor -C's directory.
  local command="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} == -C ]]; then
      ((i++))
    elif [[ ${COMP_WORDS[i]} != -* ]]; then
      command=${COMP_WORDS[i]}
      break
    fi
  done
  # -C DIR, --no-wait and --quiet (-q) go with every command that reads a
  # file, --force with those that change it, before the command or after it.
  local options="-C --help --no-wait --quiet -q"
  case $command in
    "") options="-C --help --version --force --no-wait --quiet -q" ;;
    list) options+=" -z --null --json" ;;
    set | remove | edit | demo) options+=" --force" ;;
    import) options+=" --force --replace" ;;
    diff) options+=" --json --bytes" ;;
    new) options+=" --parts --force" ;;
    slot | help) options="--help" ;;
  esac
  if [[ -z $command && $word != -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$word")
  elif [[ $command == help && $word != -* && $previous == help ]]; then
    mapfile -t COMPREPLY < <(compgen -W "${commands% help}" -- "$word")
  elif [[ $word == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$word")
  elif [[ $command =~ ^(export|import|list|check|diff)$ ]]; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$word")
  fi
}
complete -F _ornavel ornavel
