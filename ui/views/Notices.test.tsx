// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { expect, it, vi } from 'vitest';
import { makeTranslate, type Language } from '../i18n';
import { Notices } from './Notices';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

it.each([
  ['en', 1, 1, 'Found 3 sessions in 4 files. Nothing was uploaded or modified. 1 source could not be read, 1 line skipped'],
  ['en', 0, 20, 'Found 3 sessions in 4 files. Nothing was uploaded or modified. 0 sources could not be read, 20 lines skipped'],
  ['zh', 2, 18, '在 4 个文件中找到 3 个会话。没有上传或修改任何文件。 2 个来源无法读取，跳过 18 行'],
] as const)('the done notice in %s says %d unread sources and %d skipped lines, and opens the Sources view', (lang: Language, failedSources, skippedLines, said) => {
  const onShowSources = vi.fn();
  const host = document.createElement('div');
  const root = createRoot(host);
  act(() =>
    root.render(
      <Notices
        t={makeTranslate(lang)}
        lang={lang}
        noLogsFound={false}
        scanStatus={{ kind: 'done', sessions: 3, files: 4, failedSources, skippedLines }}
        scanDismissed={false}
        onDismissScan={() => undefined}
        onShowSources={onShowSources}
        progress={null}
        exportResult={null}
        onDismissResult={() => undefined}
        exportError={null}
        onDismissError={() => undefined}
      />,
    ),
  );
  expect(host.querySelector('[data-scan-status="done"] .notice-text')?.textContent).toBe(said);
  act(() => host.querySelector<HTMLButtonElement>('[data-scan-figures]')!.click());
  expect(onShowSources).toHaveBeenCalledOnce();
  act(() => root.unmount());
});
