// Preloaded (LD_PRELOAD) into a program to refuse every new thread, as a process limit does.
#include <pthread.h>

#include <cerrno>

extern "C" int pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }
