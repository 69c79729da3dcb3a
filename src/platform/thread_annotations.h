// Lock rules the compiler checks: Clang's thread-safety attributes under
// names of this codebase's own. Other compilers see nothing. Clang builds use
// -Wthread-safety, so a field marked PULX_GUARDED_BY(lock) read or written
// without the lock, or a function marked PULX_REQUIRES(lock) called without
// it, does not compile.
#pragma once

#if defined(__clang__)
#define PULX_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define PULX_THREAD_ATTRIBUTE(x)
#endif

// On a lock class: objects of it are locks.
#define PULX_CAPABILITY(name) PULX_THREAD_ATTRIBUTE(capability(name))
// On a class that holds a lock for its lifetime.
#define PULX_SCOPED_CAPABILITY PULX_THREAD_ATTRIBUTE(scoped_lockable)
// On data: read and written only while the lock is held.
#define PULX_GUARDED_BY(lock) PULX_THREAD_ATTRIBUTE(guarded_by(lock))
// On a pointer: what it points to is read and written only under the lock.
#define PULX_PT_GUARDED_BY(lock) PULX_THREAD_ATTRIBUTE(pt_guarded_by(lock))
// On a function: the caller holds the lock(s).
#define PULX_REQUIRES(...) PULX_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// On a function: the caller must not hold the lock(s) (it takes them).
#define PULX_EXCLUDES(...) PULX_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// On a function: it takes the lock(s) and returns holding them.
#define PULX_ACQUIRE(...) PULX_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
// On a function: it releases the lock(s) the caller held.
#define PULX_RELEASE(...) PULX_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// On a function: it returns the lock object named (for accessors).
#define PULX_RETURN_CAPABILITY(x) PULX_THREAD_ATTRIBUTE(lock_returned(x))
// On a function whose locking the analysis cannot follow; say why beside it.
#define PULX_NO_THREAD_SAFETY_ANALYSIS PULX_THREAD_ATTRIBUTE(no_thread_safety_analysis)
