// The disc's identity: the serial of the boot file SYSTEM.CNF names in the root folder of
// track 1's ISO 9660 file system ("SLES-02080"). Read at open on the host's thread; every
// read is bounded, and a damaged or foreign file system gives no id, never an error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class FileInterface;

// Gives the 2048 data bytes of the sector `lba` sectors after 00:02:00; false when there is
// none to give.
using DataBlockReader = std::function<bool(uint32_t lba, uint8_t* data)>;

// The id ("SLES-02080"), or empty.
std::string readDiscId(const DataBlockReader& readBlock);
std::string readDiscId(FileInterface& reader);

// The id SYSTEM.CNF's text gives through its BOOT line, or empty.
std::string discIdFromSystemCnf(const std::string& text);
