// A small stand-in for the libdispatch timer sources, so that the macOS
// variant of the output clock builds and runs on Linux. Each source is a
// thread that sleeps until its next fire time and runs the handler; that is
// what the clock expects of a timer source on a global queue.
#include "platform/dispatch.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

struct pulx_dispatch_source_type_s {
    int kind;
};
const struct pulx_dispatch_source_type_s pulx_dispatch_source_type_timer = {1};

struct pulx_dispatch_queue_s {
    int priority;
};

struct pulx_dispatch_source_s {
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
    std::chrono::system_clock::time_point start{};
    std::chrono::nanoseconds interval{0};
    void* context = nullptr;
    dispatch_function_t handler = nullptr;
    std::thread thread;
};

namespace {

void RunSource(pulx_dispatch_source_s* source)
{
    std::unique_lock<std::mutex> lock(source->mutex);
    auto next = source->start;
    while (!source->cancelled) {
        if (source->wake.wait_until(lock, next, [source] { return source->cancelled; })) {
            break;
        }
        dispatch_function_t handler = source->handler;
        void* context = source->context;
        lock.unlock();
        if (handler != nullptr) {
            handler(context);
        }
        lock.lock();
        if (source->interval.count() <= 0) {
            break;
        }
        next += source->interval;
        auto now = std::chrono::system_clock::now();
        if (next < now) // fires that were missed collapse into one
            next = now;
    }
}

} // namespace

dispatch_queue_t dispatch_get_global_queue(long, unsigned long)
{
    static pulx_dispatch_queue_s queue{0};
    return &queue;
}

dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t, unsigned long, dispatch_queue_t)
{
    if (type != DISPATCH_SOURCE_TYPE_TIMER) {
        return nullptr;
    }
    return new (std::nothrow) pulx_dispatch_source_s;
}

dispatch_time_t dispatch_walltime(const struct timespec* when, int64_t delta)
{
    int64_t base;
    if (when == nullptr) {
        base = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    } else {
        base = static_cast<int64_t>(when->tv_sec) * 1000000000LL + when->tv_nsec;
    }
    return static_cast<dispatch_time_t>(base + delta);
}

void dispatch_source_set_timer(dispatch_source_t source, dispatch_time_t start, uint64_t interval, uint64_t)
{
    std::lock_guard<std::mutex> lock(source->mutex);
    source->start = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(start)));
    source->interval = std::chrono::nanoseconds(interval);
}

void dispatch_set_context(dispatch_source_t source, void* context)
{
    std::lock_guard<std::mutex> lock(source->mutex);
    source->context = context;
}

void dispatch_source_set_event_handler_f(dispatch_source_t source, dispatch_function_t handler)
{
    std::lock_guard<std::mutex> lock(source->mutex);
    source->handler = handler;
}

void dispatch_resume(dispatch_source_t source)
{
    try {
        source->thread = std::thread(RunSource, source);
    } catch (const std::system_error&) {
        // No thread can be had: the source never fires (dispatch_resume has
        // no way to say so), and cancelling it has nothing to join.
    }
}

void dispatch_source_cancel(dispatch_source_t source)
{
    {
        std::lock_guard<std::mutex> lock(source->mutex);
        source->cancelled = true;
    }
    source->wake.notify_all();
    if (source->thread.joinable()) {
        source->thread.join();
    }
    delete source;
}
