// The agent's mark as an inline square in its icon colour (the theme's text
// colour for the two agents whose colour is "var(--text)").
import { memo } from 'react';
import { agentInfo, isAgentId } from '../../model/session';
import { AGENT_MARKS } from './marks';

export interface AgentIconProps {
  agent: string;
  size?: number;
  muted?: boolean;
}

export const AgentIcon = memo(function AgentIcon({ agent, size = 18, muted = false }: AgentIconProps) {
  if (!isAgentId(agent)) return null;
  const info = agentInfo(agent);
  const color = info.iconColor ?? info.color;
  const mark = AGENT_MARKS[agent];
  return (
    <span
      className={`agent-icon${muted ? ' muted' : ''}`}
      style={{ width: size, height: size, color }}
      title={info.label}
      aria-hidden="true"
      data-agent={agent}
    >
      {mark ? (
        <svg viewBox="0 0 24 24" width={size} height={size} fill="currentColor" focusable="false">
          <path d={mark} fillRule="evenodd" />
        </svg>
      ) : (
        <span className="agent-glyph" style={{ fontSize: Math.round(size * 0.58) }}>
          {info.glyph}
        </span>
      )}
    </span>
  );
});
