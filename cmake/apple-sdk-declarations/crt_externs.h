#pragma once
// crt_externs.h as the macOS SDK declares it: only what the macOS sources use.

extern "C" {
char*** _NSGetArgv(void);
int* _NSGetArgc(void);
}
