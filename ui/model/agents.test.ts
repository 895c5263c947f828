// Every agent of the registry is known to every place of the page that takes
// an agent: its parser, the sidebar's chips, the resume command, the labels
// of both languages and the core's generated table.
import { describe, expect, it } from 'vitest';
import { AGENT_REGISTRY } from './agents';
import { AGENT_IDS, agentInfo, isAgentId } from './session';
import { PARSERS } from '../parsers';
import { chipAgents } from '../views/browse';
import { SESSION_ID_FROM_PATH } from '../live/resume';
import { registryHeader } from '../../scripts/agent-registry-header';

describe('the agent registry', () => {
  it('gives every agent a parser, a chip, labels and the resume form its CLI has', () => {
    const resumable = AGENT_REGISTRY.filter((entry) => 'resume' in entry).map((entry) => entry.id);
    expect(Object.keys(SESSION_ID_FROM_PATH).sort()).toEqual([...resumable].sort());
    for (const id of AGENT_IDS) {
      expect(isAgentId(id)).toBe(true);
      expect(typeof PARSERS[id]).toBe('function');
      expect(chipAgents(new Set([id]), new Map(), 'all')).toEqual([id]);
      const info = agentInfo(id);
      for (const text of [info.label, info.short, info.labelZh ?? info.label, info.shortZh ?? info.short]) {
        expect(text.trim()).not.toBe('');
      }
    }
    expect(new Set(AGENT_IDS).size).toBe(AGENT_IDS.length);
    expect(isAgentId('Claude-Code')).toBe(false);
  });

  it('writes the core table with every agent in order and C++-safe texts', () => {
    const header = registryHeader(AGENT_REGISTRY);
    const ids = [...header.matchAll(/Agent\{"([a-z0-9-]+)"/g)].map((m) => m[1]);
    expect(ids).toEqual([...AGENT_IDS]);
    expect(header).toContain('Agent{"claude-code", "Claude Code", "Claude", "Claude Code", "Claude", "claude --resume"}');
    expect(header).toContain(`std::array<Agent, ${AGENT_IDS.length}>`);
  });
});
