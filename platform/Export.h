// How an exported entry point is declared, and how code runs when the library loads.
#pragma once

#ifdef _WIN32
// plugin/cdrTarko.def alone names the exports and their ordinals: dllexport would add
// the decorated stdcall names (CDRinit@0) beside them.
#define TARKO_EXPORT extern "C"
// A test builds the exports with another convention to show the export checks catch it.
#ifndef TARKO_CALL
#define TARKO_CALL __stdcall
#endif
#else
#define TARKO_EXPORT extern "C" __attribute__((visibility("default")))
#define TARKO_CALL
#endif

// Runs `function` (void(void)) whenever the loader notifies the library, and `processEnd`
// instead when a Windows process ends with the library loaded: every other thread is gone
// by then, so nothing may wait for one.
#ifdef _WIN32
#include <windows.h>
#define TARKO_ON_LOAD(function, processEnd)                                                        \
    BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {                                \
        /* Pinned: a host that unloads the library with a disc open, audio playing and    */     \
        /* read-ahead running would leave those threads in unmapped code, or wait for them */    \
        /* under the loader lock; a later load finds the library still there.              */    \
        if (reason == DLL_PROCESS_ATTACH) {                                                        \
            HMODULE self = nullptr;                                                                \
            GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |                            \
                                   GET_MODULE_HANDLE_EX_FLAG_PIN,                                  \
                               reinterpret_cast<LPCWSTR>(&DllMain), &self);                        \
        }                                                                                          \
        if (reason == DLL_PROCESS_DETACH && reserved)                                              \
            processEnd();                                                                          \
        else                                                                                       \
            function();                                                                            \
        return TRUE;                                                                               \
    }
#else
#define TARKO_ON_LOAD(function, processEnd)                                                        \
    __attribute__((constructor)) static void tarkoOnLoad() { function(); }
#endif
