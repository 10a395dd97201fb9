// The reader of PSP EBOOT.PBP files holding PlayStation discs: one disc ("PSISOIMG0000") or
// several ("PSTITLEIMG000000"), each a table of contents and 16-sector blocks, raw deflate
// or stored. A reader serves one disc of the file; inflated blocks live in a small LRU cache
// sized by the cache settings. Each reader belongs to one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "file/FileInterface.h"

constexpr uint32_t pbpSectorsPerBlock = 16;
constexpr uint32_t pbpBlockBytes = pbpSectorsPerBlock * sectorBytes;

struct PbpDisc;
class PbpBlockCache;

// The discs the file at `path` holds (1 for a one-disc file); raises as opening would when
// the file is no readable PBP.
size_t pbpDiscCount(const std::string& path);

class PbpFileInterface : public FileInterface {
public:
    PbpFileInterface();
    ~PbpFileInterface() override;

    // Disc 1.
    void openFile(const std::string& path) override;
    // Disc `disc` (from 1) of the file.
    void openDisc(const std::string& path, size_t disc);
    const char* kind() const override { return "PBP image"; }
    std::optional<DiscLayout> ownLayout() const override;
    std::unique_ptr<FileInterface> reopen() const override;

    size_t discNumber() const;
    size_t discCount() const;
    // From PARAM.SFO, else the file name; "TITLE (Disc N)" in a file of several discs.
    const std::string& title() const;
    // The disc header's, e.g. "_SLUS_00594"; empty when it holds none.
    const std::string& discId() const;
    // What the open noticed but did not refuse (a table longer than the blocks, say).
    const std::vector<std::string>& notes() const;
    uint32_t blockCount() const;
    // Blocks the cache may hold.
    size_t cacheBlocks() const;

protected:
    void fillBuffer(const CDTime& t) override;

private:
    void share(std::shared_ptr<const PbpDisc> parsed, size_t blocks);

    std::shared_ptr<const PbpDisc> disc;
    std::unique_ptr<PbpBlockCache> blocks;
    size_t capacitySectors = 0;
};
