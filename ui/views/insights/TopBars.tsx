// A ranked list drawn as horizontal bars; the list itself is the text
// equivalent. Picking a row is optional (projects filter the list, models do not).
// A name is shown whole on its own line; one too long for it ends in an
// ellipsis and is given in full on hover.
export interface TopBarsRow {
  key: string;
  label: string;
  value: number;
  detail: string;
}

export interface TopBarsProps {
  label: string;
  rows: TopBarsRow[];
  empty: string;
  onPick?: (key: string) => void;
  kind: string;
}

export function TopBars(p: TopBarsProps) {
  const max = Math.max(1, ...p.rows.map((r) => r.value));
  return (
    <figure className="insights-chart insights-bars">
      <figcaption>{p.label}</figcaption>
      {p.rows.length === 0 ? (
        <p className="insights-empty">{p.empty}</p>
      ) : (
        <ol>
          {p.rows.map((row) => {
            const bar = (
              <>
                <span className="insights-bar-label" title={row.label}>{row.label}</span>
                <span className="insights-bar-value">{row.detail}</span>
                <span className="insights-bar-track" aria-hidden="true">
                  <span className="insights-bar-fill" style={{ width: `${(row.value / max) * 100}%` }} />
                </span>
              </>
            );
            return (
              <li key={row.key} data-kind={p.kind} data-key={row.key}>
                {p.onPick ? (
                  <button type="button" className="insights-bar" onClick={() => p.onPick!(row.key)}>
                    {bar}
                  </button>
                ) : (
                  <div className="insights-bar">{bar}</div>
                )}
              </li>
            );
          })}
        </ol>
      )}
    </figure>
  );
}
