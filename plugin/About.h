// The plugin's identity as hosts read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t libraryType = 1;
constexpr const char* libraryName = "TarkoCDR Image Driver";
constexpr uint32_t libraryVersion = 0x10107;
constexpr size_t aboutRecordBytes = 1156;

// The record CD_About copies to the host.
void fillAboutRecord(unsigned char* record);
// The About box text, with the library versions linked at run time.
std::string aboutText();
