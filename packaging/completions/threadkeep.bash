# bash completion for threadkeep
_threadkeep() {
  local cur prev sub
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  sub="${COMP_WORDS[1]}"
  local subcommands="search sessions show usage sources resume mcp"
  if [[ $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W "$subcommands --help --version --color" -- "$cur"))
    return
  fi
  case "$prev" in
    --color) COMPREPLY=($(compgen -W "auto always never" -- "$cur")); return ;;
    --by) COMPREPLY=($(compgen -W "day week month model agent project" -- "$cur")); return ;;
    --format) COMPREPLY=($(compgen -W "text json" -- "$cur")); return ;;
    --role) COMPREPLY=($(compgen -W "user assistant tool system" -- "$cur")); return ;;
    --agent|--project|--since|--until|--limit|--messages) return ;;
  esac
  local options="--help --color"
  case "$sub" in
    search) options+=" --agent --project --since --until --role --limit --json --jsonl" ;;
    sessions) options+=" --agent --project --since --until --limit --json" ;;
    show) options+=" --format --messages" ;;
    usage) options+=" --by --agent --project --since --until --json" ;;
    sources) options+=" --json" ;;
  esac
  COMPREPLY=($(compgen -W "$options" -- "$cur"))
}
complete -F _threadkeep threadkeep
