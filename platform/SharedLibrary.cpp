/*
 * Wraps the system's loader in three calls, with one implementation per platform chosen at compile
 * time. The handle travels as a plain pointer from the load to the export lookups and the unload.
 */
#include "platform/SharedLibrary.h"

#ifdef _WIN32
#include <windows.h>

void* loadLibrary(const std::string& path, std::string& error) {
    HMODULE library = LoadLibraryA(path.c_str());
    if (!library) error = "Windows error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(library);
}

void unloadLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

void* findExport(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
#else
#include <dlfcn.h>

void* loadLibrary(const std::string& path, std::string& error) {
    // Resolving every function now makes a missing one fail here, with a reason, not at its first
    // call. Local scope keeps the library's symbols from satisfying those of libraries loaded
    // later.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) error = dlerror();
    return library;
}

void unloadLibrary(void* library) { dlclose(library); }

void* findExport(void* library, const char* name) { return dlsym(library, name); }
#endif
