# fish completion for threadkeep
set -l subcommands search sessions show usage sources resume mcp
complete -c threadkeep -f
complete -c threadkeep -n "not __fish_seen_subcommand_from $subcommands" -a search -d 'Search the messages of every session'
complete -c threadkeep -n "not __fish_seen_subcommand_from $subcommands" -a sessions -d 'List sessions, newest first'
complete -c threadkeep -n "not __fish_seen_subcommand_from $subcommands" -a show -d "Print one session's messages"
complete -c threadkeep -n "not __fish_seen_subcommand_from $subcommands" -a usage -d 'Tokens and cost over a range of days'
complete -c threadkeep -n "not __fish_seen_subcommand_from $subcommands" -a sources -d 'The logs the archive read, and those it could not'
complete -c threadkeep -n "not __fish_seen_subcommand_from $subcommands" -a resume -d 'Print the command that resumes a session'
complete -c threadkeep -n "not __fish_seen_subcommand_from $subcommands" -a mcp -d 'Serve the archive over the Model Context Protocol'
complete -c threadkeep -l color -x -a 'auto always never' -d 'Colour'
complete -c threadkeep -n "__fish_seen_subcommand_from search sessions usage" -l agent -x -d 'Only this agent'
complete -c threadkeep -n "__fish_seen_subcommand_from search sessions usage" -l project -x -d 'Only this project'
complete -c threadkeep -n "__fish_seen_subcommand_from search sessions usage" -l since -x -d 'Active on or after this day'
complete -c threadkeep -n "__fish_seen_subcommand_from search sessions usage" -l until -x -d 'Started on or before this day'
complete -c threadkeep -n "__fish_seen_subcommand_from search sessions" -l limit -x -d 'At most this many'
complete -c threadkeep -n "__fish_seen_subcommand_from search sessions usage sources" -l json -d 'One JSON document'
complete -c threadkeep -n "__fish_seen_subcommand_from search" -l jsonl -d 'A JSON object a line'
complete -c threadkeep -n "__fish_seen_subcommand_from search" -l role -x -a 'user assistant tool system' -d 'Message role'
complete -c threadkeep -n "__fish_seen_subcommand_from show" -l format -x -a 'text json' -d 'Output'
complete -c threadkeep -n "__fish_seen_subcommand_from show" -l messages -x -d 'FROM:TO'
complete -c threadkeep -n "__fish_seen_subcommand_from usage" -l by -x -a 'day week month model agent project' -d 'Grouping'
