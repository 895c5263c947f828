// The scan's fixed numbers.
export const PROGRESS_STEP = 10;
// The session list takes the scan's changes at most this often, and less
// often as it grows: each change redraws and restyles the whole list on the
// page's thread, which also carries the bridge's traffic.
export const LIST_UPDATE_MS = 500;
export const LIST_UPDATE_MS_PER_SESSION = 0.5;
