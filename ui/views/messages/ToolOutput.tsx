// A tool's output (or input, or any text too long for Markdown) as terminal
// text: monospace, its line breaks kept, escape codes taken out. A long text
// shows its first rows and "Show all N lines"; the whole text is then a
// scrolling view that draws only the rows on screen, so a 10 MB output costs
// what a screenful does.
import { useEffect, useMemo, useRef, useState } from 'react';
import type { Translate } from '../../i18n';
import { countLines, rowText, splitRows, stripTerminalCodes, type Rows } from './textRows';
import './toolOutput.css';

// Rows shown before "Show all N lines".
export const FOLDED_ROWS = 24;
// The height of one row in the scrolling view (its CSS says the same).
const ROW_PX = 18;
// Rows drawn above and below the screen.
const OVERSCAN_ROWS = 20;
// Rows on screen while the view's height is not known yet.
const FALLBACK_SCREEN_ROWS = 40;
// The engine lays out no element taller than about 33 million px; a taller
// view is drawn at this height and its scroll position mapped onto the rows.
const MAX_VIEW_PX = 8_000_000;

interface ToolOutputProps {
  text: string;
  className?: string;
  t: Translate;
}

function RowList({ text, rows, from, to }: { text: string; rows: Rows; from: number; to: number }) {
  const lines = [];
  for (let i = from; i < to; i++) {
    lines.push(
      <div key={i} className="output-row">
        {rowText(text, rows, i)}
      </div>,
    );
  }
  return <>{lines}</>;
}

// Which rows are on screen, and where the first one is drawn, for a scroll
// position of the view.
export function visibleWindow(scrollTop: number, viewPx: number, count: number): { from: number; to: number; top: number } {
  const screenRows = Math.ceil((viewPx > 0 ? viewPx : FALLBACK_SCREEN_ROWS * ROW_PX) / ROW_PX);
  const total = count * ROW_PX;
  let first: number;
  let top: number;
  if (total <= MAX_VIEW_PX) {
    first = Math.floor(scrollTop / ROW_PX);
    top = first * ROW_PX;
  } else {
    const progress = Math.min(1, scrollTop / Math.max(1, MAX_VIEW_PX - viewPx));
    const exact = progress * Math.max(0, count - screenRows);
    first = Math.floor(exact);
    top = scrollTop - (exact - first) * ROW_PX;
  }
  const from = Math.max(0, first - OVERSCAN_ROWS);
  const to = Math.min(count, first + screenRows + OVERSCAN_ROWS);
  return { from, to, top: top - (first - from) * ROW_PX };
}

function ScrollingRows({ text }: { text: string }) {
  const rows = useMemo(() => splitRows(text), [text]);
  const view = useRef<HTMLDivElement | null>(null);
  const [position, setPosition] = useState({ scrollTop: 0, viewPx: 0 });
  const frame = useRef(0);
  useEffect(() => {
    const element = view.current;
    if (element) setPosition({ scrollTop: element.scrollTop, viewPx: element.clientHeight });
    return () => cancelAnimationFrame(frame.current);
  }, []);
  // One update a frame, however many scroll events came.
  const onScroll = () => {
    if (frame.current !== 0) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      const element = view.current;
      if (element) setPosition({ scrollTop: element.scrollTop, viewPx: element.clientHeight });
    });
  };
  const { from, to, top } = visibleWindow(position.scrollTop, position.viewPx, rows.count);
  return (
    <div className="output-view" ref={view} onScroll={onScroll} tabIndex={0} data-rows={rows.count}>
      <div className="output-spacer" style={{ height: Math.min(rows.count * ROW_PX, MAX_VIEW_PX) }}>
        <div className="output-rows" style={{ transform: `translateY(${top}px)` }}>
          <RowList text={text} rows={rows} from={from} to={to} />
        </div>
      </div>
    </div>
  );
}

// Copies what the reader sees: the text without its escape codes.
export async function copyText(text: string): Promise<boolean> {
  const clean = stripTerminalCodes(text);
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(clean);
      return true;
    }
  } catch {
    // not allowed here: the selection below still is, in a click
  }
  const area = document.createElement('textarea');
  area.value = clean;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.append(area);
  area.select();
  try {
    return document.execCommand('copy');
  } catch {
    return false;
  } finally {
    area.remove();
  }
}

function CopyButton({ text, t }: { text: string; t: Translate }) {
  const [state, setState] = useState<'idle' | 'copied' | 'failed'>('idle');
  return (
    <button
      type="button"
      className="output-copy"
      data-action="copy-output"
      onClick={() => void copyText(text).then((ok) => setState(ok ? 'copied' : 'failed'), () => setState('failed'))}
    >
      {state === 'copied' ? t('outputCopied') : state === 'failed' ? t('outputCopyFailed') : t('copyOutput')}
    </button>
  );
}

export function ToolOutput({ text, className, t }: ToolOutputProps) {
  const [all, setAll] = useState(false);
  // Only the first rows are looked at until the reader asks for the rest.
  const preview = useMemo(() => splitRows(text, FOLDED_ROWS), [text]);
  const lines = useMemo(() => (preview.cut ? countLines(text) : 0), [text, preview.cut]);
  return (
    <div className={`tool-output-text${className ? ` ${className}` : ''}`}>
      <div className="output-tools">
        <CopyButton text={text} t={t} />
      </div>
      {all ? (
        <ScrollingRows text={text} />
      ) : (
        <div className="output-folded">
          <RowList text={text} rows={preview} from={0} to={preview.count} />
        </div>
      )}
      {preview.cut && !all && (
        <button type="button" className="output-show-all" data-action="show-all-lines" onClick={() => setAll(true)}>
          {t('showAllLines', { n: lines.toLocaleString('en-US') })}
        </button>
      )}
    </div>
  );
}
