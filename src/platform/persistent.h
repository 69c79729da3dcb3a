// Process-wide objects that live as long as the process: constructed on
// first use (so any static constructor may use them) and never destroyed (so
// threads that still run while the process exits find them intact).
#pragma once

#include <new>

// One object of type T per Tag. Tag is a type of the caller's own, declared
// in an anonymous namespace, one per object: two objects of the same type in
// different files must never share storage.
template <typename Tag, typename T>
T& Persistent()
{
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* object = new (storage) T();
    return *object;
}
