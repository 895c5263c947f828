import { describe, expect, it, vi } from 'vitest';
import type { CommandName } from './bridge';
import { createPageOperations } from './operations';
import { backgroundFailures } from './report';
import { fakeInvoke } from './testing/fakeInvoke';
import { settle } from './testing/settle';

describe('the operations the views call', () => {
  it('send each command and service with its arguments, and a refused call that nobody awaits is reported, not thrown', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const before = backgroundFailures.getState().length;
    const sent: [string, unknown][] = [];
    const refuse = (name: CommandName) => (args: unknown) => (sent.push([name, args]), Promise.reject('core gone'));
    const invoke = fakeInvoke({
      search_messages: (args) => (sent.push(['search_messages', args]), Promise.resolve([])),
      load_insights: (args) => (sent.push(['load_insights', args]), Promise.reject('no cache')),
      cancel_search: refuse('cancel_search'),
      set_tray_locale: refuse('set_tray_locale'),
    });
    const service = <T,>(name: string, args: Record<string, unknown> = {}) => {
      sent.push([name, args]);
      return Promise.resolve({ command: 'resume' } as T);
    };
    const operations = createPageOperations(invoke, service);

    await expect(operations.searchMessages({ query: 'q', limit: 5, queryId: 1 })).resolves.toEqual([]);
    await expect(operations.loadInsights({ from: '2025-01-01', to: '2025-02-01', bucket: 'day' })).rejects.toBe('no cache');
    operations.cancelSearch(1);
    operations.setTrayLocale('zh');
    await operations.openUrl('https://example.org/');
    await expect(operations.copyResumeCommand({ agent: 'codex', sessionId: 's', cwd: '/w' })).resolves.toEqual({ command: 'resume' });
    await settle();

    expect(sent).toEqual([
      ['search_messages', { query: 'q', limit: 5, queryId: 1 }],
      ['load_insights', { from: '2025-01-01', to: '2025-02-01', bucket: 'day' }],
      ['cancel_search', { queryId: 1 }],
      ['set_tray_locale', { locale: 'zh' }],
      ['open_url', { url: 'https://example.org/' }],
      ['copy_resume_command', { agent: 'codex', sessionId: 's', cwd: '/w' }],
    ]);
    expect(backgroundFailures.getState().slice(before).map(({ what, error }) => [what, error])).toEqual([
      ['cancel_search', 'core gone'],
      ['set_tray_locale', 'core gone'],
    ]);
    warn.mockRestore();
  });
});
