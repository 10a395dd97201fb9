// Environment variables and temporary folders, which the C libraries of Linux and
// Windows spell differently. For the tools and the tests.
#pragma once

#include <string>

void setEnvironment(const std::string& name, const std::string& value);
void unsetEnvironment(const std::string& name);
// A new, empty folder whose path starts with `prefix`; empty text on failure.
std::string makeTemporaryFolder(const std::string& prefix);
// The processor cores this process may use; at least 1.
unsigned usableCores();
