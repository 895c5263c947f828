// Messages per day over the last year as a grid of weeks (columns) by
// weekdays (rows), Monday first. Each day is a button: picking one filters
// the session list to it.
import type { CalendarCell } from '../../insights/figures';

export interface CalendarHeatmapProps {
  label: string;
  weeks: CalendarCell[][];
  describe: (cell: CalendarCell) => string;
  onPickDay: (day: string) => void;
  selectedDay: string | null;
}

const CELL = 12;
const GAP = 3;

export function CalendarHeatmap(p: CalendarHeatmapProps) {
  const width = p.weeks.length * (CELL + GAP);
  const height = 7 * (CELL + GAP);
  return (
    <figure className="insights-chart insights-calendar">
      <figcaption>{p.label}</figcaption>
      <svg viewBox={`0 0 ${width} ${height}`} width={width} height={height} role="group" aria-label={p.label}>
        {p.weeks.map((week, w) =>
          week.map((cell, d) =>
            cell.inRange ? (
              <rect
                key={cell.day}
                x={w * (CELL + GAP)}
                y={d * (CELL + GAP)}
                width={CELL}
                height={CELL}
                rx={2}
                className={`heat heat-${cell.level}${p.selectedDay === cell.day ? ' selected' : ''}`}
                data-day={cell.day}
                role="button"
                tabIndex={cell.messages > 0 ? 0 : -1}
                aria-label={p.describe(cell)}
                onClick={() => p.onPickDay(cell.day)}
                onKeyDown={(event) => {
                  if (event.key === 'Enter' || event.key === ' ') {
                    event.preventDefault();
                    p.onPickDay(cell.day);
                  }
                }}
              >
                <title>{p.describe(cell)}</title>
              </rect>
            ) : null,
          ),
        )}
      </svg>
    </figure>
  );
}
