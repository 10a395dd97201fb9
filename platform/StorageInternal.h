// Between Storage.cpp and FileSystem.cpp: how a FileAtOffsets finds a copy in memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Counts every change of the copies held, so a reader looks its copy up again only then.
extern std::atomic<unsigned> memoryCopiesChanged;
struct MemoryCopy;
std::shared_ptr<const MemoryCopy> memoryCopyOf(const std::string& path);
