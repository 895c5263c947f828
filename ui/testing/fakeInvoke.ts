// A typed stand-in for the bridge that answers only the commands a test
// names; any other command is refused, as a mistake of the code under test.
import type { CommandArgs, CommandName, CommandResult, Invoke } from '../bridge';

export type CommandHandlers = {
  [C in CommandName]?: (args: CommandArgs<C>) => Promise<CommandResult<C>>;
};

export function fakeInvoke(handlers: CommandHandlers): Invoke {
  return <C extends CommandName>(command: C, args: CommandArgs<C>): Promise<CommandResult<C>> => {
    const handler = handlers[command] as ((args: CommandArgs<C>) => Promise<CommandResult<C>>) | undefined;
    return handler ? handler(args) : Promise.reject(`unexpected command ${command}`);
  };
}
