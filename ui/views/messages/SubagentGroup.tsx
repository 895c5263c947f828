// The head of a sub-agent's conversation inside its parent's: closed by
// default, it opens to show the sub-agent's messages below it.
import type { Translate } from '../../i18n';

interface SubagentGroupProps {
  name: string;
  count: number;
  open: boolean;
  onToggle: () => void;
  t: Translate;
}

export function SubagentGroup({ name, count, open, onToggle, t }: SubagentGroupProps) {
  return (
    <div className="subagent-group">
      <button type="button" className="subagent-toggle" data-action="toggle-subagent" aria-expanded={open} onClick={onToggle}>
        <span aria-hidden="true">{open ? '▾' : '▸'}</span> {t('subagentGroup', { name, n: count })}
      </button>
    </div>
  );
}
