// The part of libdispatch that the macOS output clock uses: timer sources on
// a global queue. On a Mac this is the system's own libdispatch; the macOS
// variant built on Linux links a small substitute with the same calls
// (platform/substitute/dispatch_substitute.cpp).
#pragma once

#if defined(__APPLE__)
#include <dispatch/dispatch.h>
#else
#include <cstdint>

typedef uint64_t dispatch_time_t;
typedef struct pulx_dispatch_source_s* dispatch_source_t;
typedef struct pulx_dispatch_queue_s* dispatch_queue_t;
typedef void (*dispatch_function_t)(void*);
typedef const struct pulx_dispatch_source_type_s* dispatch_source_type_t;

#define DISPATCH_TIME_NOW (0ull)
#define DISPATCH_QUEUE_PRIORITY_DEFAULT 0
#define NSEC_PER_SEC 1000000000ull
#define NSEC_PER_MSEC 1000000ull

extern const struct pulx_dispatch_source_type_s pulx_dispatch_source_type_timer;
#define DISPATCH_SOURCE_TYPE_TIMER (&pulx_dispatch_source_type_timer)

// The default-priority global queue.
dispatch_queue_t dispatch_get_global_queue(long identifier, unsigned long flags);
// A new, suspended source of the given type on the queue; null on failure.
dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle, unsigned long mask,
                                         dispatch_queue_t queue);
// Wall-clock time: when is null, now plus delta nanoseconds.
dispatch_time_t dispatch_walltime(const struct timespec* when, int64_t delta);
// First fire at start, then every interval nanoseconds (leeway accepted, ignored).
void dispatch_source_set_timer(dispatch_source_t source, dispatch_time_t start, uint64_t interval, uint64_t leeway);
// The context passed to the handler.
void dispatch_set_context(dispatch_source_t source, void* context);
// The handler, run on a queue thread at every fire.
void dispatch_source_set_event_handler_f(dispatch_source_t source, dispatch_function_t handler);
// Starts a suspended source.
void dispatch_resume(dispatch_source_t source);
// Cancels the source: no handler runs after it has returned (a handler that
// is running finishes first); the source is released.
void dispatch_source_cancel(dispatch_source_t source);
#endif
