#pragma once
// The script engine suspends the threads that run scripts with a signal, to
// scan their stacks while it collects garbage, and its handler does not give
// back errno. Code on those threads that reads errno after a call that
// succeeded (the JSON parser does, to tell an integer from an overflow) then
// sees the handler's EINTR: a whole number read as a fraction, a session's
// write refused. Wrapping the handler so that errno survives it is how a
// handler should behave.

namespace tk::scan {

// Installs the wrapper once, after the engine has installed its handler (the
// first context group made in the process). Safe to call again.
void keep_errno_across_engine_signals();

}  // namespace tk::scan
