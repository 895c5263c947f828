#pragma once
// Kept copies of the sources a cache already held before copies were kept
// (or whose copy could not be written then): re-read one at a time on a
// thread of their own, after the first listing of the process, so a source
// deleted later is kept even though its stamp never changed and no scan
// reads it again. It never holds up the start: the scan goes on beside it.

namespace tk::scan {

// Starts the catch-up unless it is running.
void start_kept_backfill();

// Waits for it to end (the test build and tests).
void wait_for_kept_backfill();

}  // namespace tk::scan
