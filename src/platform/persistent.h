// Process-wide objects that live as long as the process: constructed on
// first use (so any static constructor may use them) and never destroyed (so
// threads that still run while the process exits find them intact).
#pragma once

#include <new>

// One object of type T per Tag.
template <typename T, int Tag>
T& Persistent()
{
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* object = new (storage) T();
    return *object;
}
