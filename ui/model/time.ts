// Timestamps in any form the logs write them, as one normal form.

const ISO_DATE_TIME =
  /^([+-]\d{6}|\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?(?:([Zz])|([+-])(\d{2})(?::?(\d{2}))?)?)?$/;

const MAX_EPOCH_MS = 8.64e15;

function daysInMonth(year: number, month: number): number {
  if (month === 2) return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0 ? 29 : 28;
  return month === 4 || month === 6 || month === 9 || month === 11 ? 30 : 31;
}

// ISO 8601 / RFC 3339 text to epoch milliseconds; NaN when it is not one.
function parseIsoText(text: string): number {
  const match = ISO_DATE_TIME.exec(text);
  if (!match) return NaN;
  const [, yearText, monthText, dayText, hourText, minuteText, secondText, fraction, zulu, sign, offHours, offMinutes] =
    match;
  if (yearText === '-000000') return NaN;
  const year = Number(yearText);
  const month = Number(monthText);
  const day = Number(dayText);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return NaN;
  const date = new Date(0);
  if (hourText === undefined) {
    date.setUTCFullYear(year, month - 1, day);
    date.setUTCHours(0, 0, 0, 0);
    return date.getTime();
  }
  const hour = Number(hourText);
  const minute = Number(minuteText);
  const second = secondText === undefined ? 0 : Number(secondText);
  if (hour > 23 || minute > 59 || second > 60) return NaN;
  const millis = fraction === undefined ? 0 : Number(fraction.slice(0, 3).padEnd(3, '0'));
  if (zulu === undefined && sign === undefined) {
    // No zone designator: local time on this machine.
    date.setFullYear(year, month - 1, day);
    date.setHours(hour, minute, second, millis);
    return date.getTime();
  }
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(hour, minute, second, millis);
  if (sign === undefined) return date.getTime();
  const offsetHours = Number(offHours);
  const offsetMinutes = offMinutes === undefined ? 0 : Number(offMinutes);
  if (offsetHours > 23 || offsetMinutes > 59) return NaN;
  const offset = (offsetHours * 60 + offsetMinutes) * 60000;
  return date.getTime() - (sign === '+' ? offset : -offset);
}

const DAY_MS = 86400000;
const pad2 = (n: number) => (n < 10 ? '0' : '') + n;
const pad3 = (n: number) => (n < 10 ? '00' : n < 100 ? '0' : '') + n;

// Epoch milliseconds in the normal form. Years 0 to 9999 are formatted here
// (days to civil date), the rest by the engine, which writes the signed
// six-digit years.
export function formatEpochMs(ms: number): string | undefined {
  if (!Number.isFinite(ms) || Math.abs(ms) > MAX_EPOCH_MS) return undefined;
  const days = Math.floor(ms / DAY_MS);
  let rest = ms - days * DAY_MS;
  const z = days + 719468;
  const era = Math.floor(z / 146097);
  const doe = z - era * 146097;
  const yoe = Math.floor((doe - Math.floor(doe / 1460) + Math.floor(doe / 36524) - Math.floor(doe / 146096)) / 365);
  const doy = doe - (365 * yoe + Math.floor(yoe / 4) - Math.floor(yoe / 100));
  const mp = Math.floor((5 * doy + 2) / 153);
  const day = doy - Math.floor((153 * mp + 2) / 5) + 1;
  const month = mp < 10 ? mp + 3 : mp - 9;
  const year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  if (year < 0 || year > 9999) return new Date(ms).toISOString();
  const hours = Math.floor(rest / 3600000);
  rest -= hours * 3600000;
  const minutes = Math.floor(rest / 60000);
  rest -= minutes * 60000;
  const seconds = Math.floor(rest / 1000);
  const millis = rest - seconds * 1000;
  const yearText = year < 10 ? '000' + year : year < 100 ? '00' + year : year < 1000 ? '0' + year : '' + year;
  return `${yearText}-${pad2(month)}-${pad2(day)}T${pad2(hours)}:${pad2(minutes)}:${pad2(seconds)}.${pad3(millis)}Z`;
}

// UTC date-times with every field written, YYYY-MM-DDTHH:MM:SS[.f]Z (the
// form nearly all logs use), are checked and rewritten by reading their
// digits; a leap second, which rolls over, and every other form take the
// general path (undefined here).
function digitsAt(text: string, at: number, count: number): number {
  let value = 0;
  for (let i = at; i < at + count; i++) {
    const digit = text.charCodeAt(i) - 48;
    if (digit < 0 || digit > 9) return -1;
    value = value * 10 + digit;
  }
  return value;
}

// Null when the fields are all there but name no date.
function normalizeUtcFields(value: string): string | null | undefined {
  const length = value.length;
  if (length < 20 || value.charCodeAt(length - 1) !== 90 /* Z */) return undefined;
  if (value[4] !== '-' || value[7] !== '-' || value[10] !== 'T' || value[13] !== ':' || value[16] !== ':') return undefined;
  const year = digitsAt(value, 0, 4);
  const month = digitsAt(value, 5, 2);
  const day = digitsAt(value, 8, 2);
  const hour = digitsAt(value, 11, 2);
  const minute = digitsAt(value, 14, 2);
  const second = digitsAt(value, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return undefined;
  const fractionLength = length - 21;
  if (length > 20) {
    if (value[19] !== '.' || fractionLength < 1) return undefined;
    for (let i = 20; i < length - 1; i++) if (digitsAt(value, i, 1) < 0) return undefined;
  }
  // Not a date: no time at all, as on the general path.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59) return null;
  if (second > 59) return undefined;
  if (fractionLength === 3) return value;
  const millis = length === 20 ? '000' : value.slice(20, length - 1).slice(0, 3).padEnd(3, '0');
  return `${value.slice(0, 19)}.${millis}Z`;
}

// Logs stamp many records alike; the last text and number are remembered.
let lastText = '';
let lastTextResult: string | undefined;
let lastNumber = Number.NaN;
let lastNumberResult: string | undefined;

function normalizeText(value: string): string | undefined {
  if (value.length === 0) return undefined;
  if (value === lastText) return lastTextResult;
  // A text that is no date ("[trimmed]", "yesterday", 2024-02-30) is no
  // time: kept as it stands it would sort before every real one.
  const fields = normalizeUtcFields(value);
  const normalized = fields === null ? undefined : (fields ?? formatEpochMs(parseIsoText(value)));
  lastText = value;
  lastTextResult = normalized;
  return normalized;
}

function normalizeNumber(value: number): string | undefined {
  if (value === lastNumber) return lastNumberResult;
  const ms = Math.trunc(value > 1e12 ? value : value * 1000);
  lastNumber = value;
  lastNumberResult = formatEpochMs(ms === 0 ? 0 : ms);
  return lastNumberResult;
}

export function normalizeTimestamp(value: unknown): string | undefined {
  if (typeof value === 'string') return normalizeText(value);
  if (typeof value === 'number' && Number.isFinite(value)) return normalizeNumber(value);
  return undefined;
}

// The first and the last timestamp of a run, in source order.
export class TimestampRange {
  first: string | undefined;
  last: string | undefined;

  // Normalises the value; when it gives a timestamp, records it.
  note(value: unknown): string | undefined {
    const stamp = normalizeTimestamp(value);
    if (stamp !== undefined) {
      if (this.first === undefined) this.first = stamp;
      this.last = stamp;
    }
    return stamp;
  }
}
