// Makes thread_local objects with destructors safe in threads other than the main one, for
// Debian 12's MinGW-w64 (GCC 12, winpthreads, emulated TLS). The toolchain file links this into
// every C++ program and DLL; windows/deps.sh compiles it into the cache's prefix.
//
// Both the emulated TLS and libstdc++'s list of thread_local destructors free their part of a
// thread through a pthread key, and winpthreads runs key destructors in the order the keys were
// made. The TLS key comes first, made by the first thread_local ever used; libstdc++'s key comes
// only with the first thread_local that has a destructor. So when a thread ends, the storage of
// its thread_local objects is freed before their destructors run on it, and the thread crashes
// (a thread_local COM pointer, say, in each std::async thread of the generator).
//
// Registering one destructor before anything else runs makes libstdc++'s key the first one.
// tests/thread_exit_test.cpp shows the destructors run on intact objects.

extern "C" int __cxa_thread_atexit(void (*destructor)(void*), void* object, void* dso_handle);
extern "C" void* __dso_handle;

namespace {

void nothing(void*) {}

// 101 is the first priority open to programs: before every other constructor.
__attribute__((constructor(101))) void make_destructor_key_first() {
    __cxa_thread_atexit(nothing, nullptr, &__dso_handle);
}

}  // namespace
