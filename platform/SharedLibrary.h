// Loading a library by path and finding its exports: dlopen on Linux, LoadLibrary on
// Windows. For the host stand-in, which sees the plugin only as a host does.
#pragma once

#include <string>

// The loaded library, or null with the loader's reason in `error`.
void* loadLibrary(const std::string& path, std::string& error);
// Gives the library back to the loader, as a host does when it changes plugins.
void unloadLibrary(void* library);
// The export's address, or null.
void* findExport(void* library, const char* name);
