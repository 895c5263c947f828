// Money arrives as integer micro-dollars and is rounded here, in integers
// (half a cent up), so what is shown never depends on floating point.
import type { UsageTotals } from './records';

export const MICROS_PER_DOLLAR = 1_000_000;

// Half away from zero, in whole units of `unit` micro-dollars.
function roundedUnits(micros: number, unit: number): number {
  const sign = micros < 0 ? -1 : 1;
  const abs = Math.abs(Math.trunc(micros));
  return sign * (Math.floor(abs / unit) + (abs % unit >= unit / 2 ? 1 : 0));
}

// Cents for a cent and more; four decimals below a cent, so a small cost
// does not read as nothing.
export function formatCost(micros: number, locale: string): string {
  if (!Number.isFinite(micros)) return '';
  const small = micros !== 0 && Math.abs(micros) < 5_000;
  const unit = small ? 100 : 10_000;
  const digits = small ? 4 : 2;
  const units = roundedUnits(micros, unit);
  return new Intl.NumberFormat(locale, { style: 'currency', currency: 'USD', minimumFractionDigits: 2, maximumFractionDigits: digits }).format(
    units / 10 ** digits,
  );
}

type CostFields = Pick<UsageTotals, 'costMicros' | 'statedCostMicros' | 'unpricedMessages'>;

// Sums of the cost fields; a cost stays unknown (null) while no row had one.
export function addCosts(into: CostFields, row: Partial<CostFields>): void {
  if (typeof row.costMicros === 'number') into.costMicros = (into.costMicros ?? 0) + row.costMicros;
  if (typeof row.statedCostMicros === 'number') into.statedCostMicros = (into.statedCostMicros ?? 0) + row.statedCostMicros;
  if (typeof row.unpricedMessages === 'number') into.unpricedMessages = (into.unpricedMessages ?? 0) + row.unpricedMessages;
}
