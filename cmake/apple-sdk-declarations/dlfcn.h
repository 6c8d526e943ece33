#pragma once
// dlfcn.h as the macOS SDK declares it: only what the macOS sources use.

extern "C" {
void* dlsym(void* handle, const char* symbol);
}

#define RTLD_DEFAULT ((void*)-2)
