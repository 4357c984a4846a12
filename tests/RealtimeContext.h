#pragma once

// The real-time context of LLVM's RealtimeSanitizer (RTSan). Where its runtime
// is linked into the program (VELMORIA_RTSAN, cmake/platform/Linux.cmake), a
// thread inside a ScopedContext that allocates, frees, locks a mutex, sleeps,
// waits on a condition, starts a thread or does file or socket I/O ends the
// program with RTSan's report and stack. Elsewhere the context only marks the
// thread, for the program's own counters.

namespace realtime
{
#if VELMORIA_RTSAN
extern "C" void __rtsan_realtime_enter();
extern "C" void __rtsan_realtime_exit();
inline void enterSanitizer() { __rtsan_realtime_enter(); }
inline void exitSanitizer() { __rtsan_realtime_exit(); }
#else
inline void enterSanitizer() {}
inline void exitSanitizer() {}
#endif

// Whether this thread is inside a ScopedContext.
inline thread_local bool active = false;

struct ScopedContext
{
    ScopedContext()
    {
        active = true;
        enterSanitizer();
    }

    ~ScopedContext()
    {
        exitSanitizer();
        active = false;
    }

    ScopedContext (const ScopedContext&) = delete;
    ScopedContext& operator= (const ScopedContext&) = delete;
};
} // namespace realtime
