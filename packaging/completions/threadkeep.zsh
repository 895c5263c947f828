#compdef threadkeep
# zsh completion for threadkeep

_threadkeep() {
  local -a filters
  filters=(
    '*--agent[only this agent]:agent id:'
    '*--project[only this project]:project:'
    '--since[active on or after this day]:day (YYYY-MM-DD):'
    '--until[started on or before this day]:day (YYYY-MM-DD):'
  )
  local color='--color[colour]:when:(auto always never)'
  if (( CURRENT == 2 )); then
    local -a subcommands
    subcommands=(
      'search:search the messages of every session'
      'sessions:list sessions, newest first'
      'show:print one session'"'"'s messages'
      'usage:tokens and cost over a range of days'
      'sources:the logs the archive read, and those it could not'
      'resume:print the command that resumes a session'
      'mcp:serve the archive over the Model Context Protocol'
    )
    _describe 'subcommand' subcommands
    return
  fi
  case $words[2] in
    search) _arguments $filters $color '*--role[message role]:role:(user assistant tool system)' \
              '--limit[at most this many hits]:count:' '(--jsonl)--json[one JSON document]' \
              '(--json)--jsonl[a JSON object a line]' '2:query:' ;;
    sessions) _arguments $filters $color '--limit[at most this many]:count:' '--json[one JSON document]' ;;
    show) _arguments $color '--format[output]:format:(text json)' '--messages[FROM\:TO]:range:' '2:session:' ;;
    usage) _arguments $filters $color '--by[grouping]:grouping:(day week month model agent project)' \
             '--json[one JSON document]' ;;
    sources) _arguments $color '--json[one JSON document]' ;;
    resume) _arguments '2:session:' ;;
  esac
}

_threadkeep "$@"
