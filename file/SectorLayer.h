// A reader over another reader: it serves the sectors of the one below, changed as the
// layer needs (a patch applied while reading), with the same window, cache and rule for
// failed reads as every reader. Layers stack; the image files are never written.
#pragma once

#include <memory>

#include "file/FileInterface.h"

class SectorLayer : public FileInterface {
public:
    const char* kind() const override { return below->kind(); }
    std::optional<DiscLayout> ownLayout() const override { return below->ownLayout(); }
    bool hasSubchannel() const override { return below->hasSubchannel(); }
    bool readSubchannel(const CDTime& t, uint8_t* block) override {
        return below->readSubchannel(t, block);
    }
    bool subchannelHasQ() const override { return below->subchannelHasQ(); }
    uint32_t storedBytes(const CDTime& t) const override { return below->storedBytes(t); }
    // The same layers over a new reader of the image below.
    std::unique_ptr<FileInterface> reopen() const override { return rebuild(below->reopen()); }
    const FileInterface& reader() const { return *below; }
    // Read from below straight into the destination and changed there: no window between.
    void readSectors(const CDTime& t, uint32_t count, uint8_t* destination) override;

protected:
    explicit SectorLayer(std::unique_ptr<FileInterface> below);
    // Changes the sector at t, a copy of the one below, as the layer needs.
    virtual void change(const CDTime& t, uint8_t* sector) = 0;
    // The same for `count` sectors in a row from t; a layer may do it in one pass.
    virtual void changeRun(const CDTime& t, uint32_t count, uint8_t* sectors);
    // This layer over another reader.
    virtual std::unique_ptr<FileInterface> rebuild(std::unique_ptr<FileInterface> below) const = 0;
    void fillBuffer(const CDTime& t) override;

private:
    std::unique_ptr<FileInterface> below;
};
