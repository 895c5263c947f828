// Writes the core's table of agents (a C++ header) from the page's registry.
// Usage: tsx scripts/gen-agent-registry.ts OUTPUT.hpp
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { AGENT_REGISTRY } from '../ui/model/agents';
import { registryHeader } from './agent-registry-header';

const output = process.argv[2];
if (!output) {
  console.error('usage: gen-agent-registry OUTPUT.hpp');
  process.exit(2);
}
const header = registryHeader(AGENT_REGISTRY);
// Rewritten only when it changes, so the core is not rebuilt for nothing.
if (!existsSync(output) || readFileSync(output, 'utf8') !== header) {
  mkdirSync(dirname(output), { recursive: true });
  writeFileSync(output, header);
}
