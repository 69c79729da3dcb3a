// Threads, sleeping and descriptor close on POSIX systems.
#include "platform/thread.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

bool CreateThread(unsigned long* handle, void* (*fn)(void*), void* arg)
{
    // Library threads take none of the host's asynchronous signals: the host
    // keeps them for its own threads. The new thread inherits the mask that
    // is in force while it is created.
    sigset_t all, previous;
    sigfillset(&all);
    sigdelset(&all, SIGSEGV);
    sigdelset(&all, SIGBUS);
    sigdelset(&all, SIGFPE);
    sigdelset(&all, SIGILL);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread{};
    int rc = pthread_create(&thread, nullptr, fn, arg);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (rc != 0) {
        return false;
    }
    if (handle != nullptr) {
        *handle = reinterpret_cast<unsigned long>(thread);
    }
    return true;
}

void JoinThread(unsigned long handle)
{
    if (handle == 0) {
        return;
    }
    pthread_join(reinterpret_cast<pthread_t>(handle), nullptr);
}

void SleepEx(unsigned int ms)
{
    timespec request{};
    request.tv_sec = static_cast<time_t>(ms / 1000);
    request.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
}

bool CloseHandle(int fd)
{
    return close(fd) == 0;
}
