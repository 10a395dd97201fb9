// The file name of the running host executable (not of this library).
#pragma once

#include <string>

// False when the platform cannot tell.
bool hostExecutablePath(std::string& path);
