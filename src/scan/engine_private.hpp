#pragma once
// The script engine's entry points that javascriptcoregtk-4.1 exports beside
// its public interface. They are declared in the engine's private headers,
// which are not installed, so they are declared here by hand: checked against
// WebKitGTK 2.50.6 (Debian's javascriptcoregtk-4.1), and configuration fails
// when the linked library no longer exports one of them
// (cmake/engine_symbols.cmake lists the same names).

#include <JavaScriptCore/JavaScript.h>

extern "C" {

// A full collection now, where JSGarbageCollect only hints that one is due.
void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

// An object with the heap's size and capacity, among other counts.
JSObjectRef JSGetMemoryUsageStatistics(JSContextRef ctx);

// The execution time limit of a context group: a call running longer than
// `limit` seconds asks `callback`, and ends when it answers true.
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit, JSShouldTerminateCallback callback,
                                         void* context);
}

// From the engine's own allocator: hands the pages it holds free back to the
// system now rather than over the next seconds.
namespace WTF {
void releaseFastMallocFreeMemory();
}
