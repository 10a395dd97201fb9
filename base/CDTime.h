// A position on the disc, or a length of disc data, held at once as
// minute/second/frame, absolute byte (frame x 2352) and absolute frame.
// A plain value: copy it freely; safe on any thread.
#pragma once

#include <cstdint>
#include <iomanip>
#include <ostream>

#include "base/Exception.h"

constexpr uint32_t bytesPerFrame = 2352;
constexpr uint32_t framesPerSecond = 75;
constexpr uint32_t framesPerMinute = 60 * framesPerSecond;
constexpr uint32_t bytesPerSecond = framesPerSecond * bytesPerFrame;
constexpr uint32_t bytesPerMinute = framesPerMinute * bytesPerFrame;

inline uint8_t toBcd(uint32_t value) {
    return static_cast<uint8_t>((value / 10) * 16 + value % 10);
}
inline uint8_t fromBcd(uint8_t bcd) { return static_cast<uint8_t>((bcd >> 4) * 10 + (bcd & 15)); }

class CDTime {
public:
    enum Form : uint8_t { MSF = 1, AbsoluteByte = 2, AbsoluteFrame = 4 };
    enum Layout { msfBinary = 0, fsmBinary = 1, fsmBCD = 2, msfBCD = 3 };

    CDTime() = default;
    CDTime(uint8_t minute, uint8_t second, uint8_t frame)
        : valid(MSF), minute_(minute), second_(second), frame_(frame) {
        convert();
    }
    // Any form but AbsoluteByte or AbsoluteFrame gives the unset time.
    CDTime(uint32_t value, Form form) {
        if (form == AbsoluteByte) {
            valid = AbsoluteByte;
            absoluteByte_ = value;
        } else if (form == AbsoluteFrame) {
            valid = AbsoluteFrame;
            absoluteFrame_ = value;
        } else {
            return;
        }
        convert();
    }

    // The scratch buffer is not part of the value.
    CDTime(const CDTime& other) { assign(other); }
    CDTime& operator=(const CDTime& other) {
        assign(other);
        return *this;
    }

    bool isSet() const { return valid != 0; }
    uint8_t validForms() const { return valid; }
    uint8_t minute() const { return minute_; }
    uint8_t second() const { return second_; }
    uint8_t frame() const { return frame_; }
    uint32_t absoluteByte() const { return absoluteByte_; }
    uint32_t absoluteFrame() const { return absoluteFrame_; }

    // For callers that write one form directly: mark only that form, then convert.
    void setAbsoluteByte(uint32_t value) {
        valid = AbsoluteByte;
        absoluteByte_ = value;
        convert();
    }

    // Completes the missing forms from the valid one, preferring MSF, then byte, then frame.
    void convert() {
        constexpr const char* raiseSource = "CDTime";
        if (valid == 0) RAISE(Exception("Cannot perform time conversion"));
        if (valid & MSF) {
            uint32_t frames = minute_ * framesPerMinute + second_ * framesPerSecond + frame_;
            if (!(valid & AbsoluteByte)) absoluteByte_ = frames * bytesPerFrame;
            if (!(valid & AbsoluteFrame)) absoluteFrame_ = frames;
        } else if (valid & AbsoluteByte) {
            uint32_t minutes = absoluteByte_ / bytesPerMinute;
            uint32_t rest = absoluteByte_ - minutes * bytesPerMinute;
            uint32_t seconds = rest / bytesPerSecond;
            minute_ = static_cast<uint8_t>(minutes);
            second_ = static_cast<uint8_t>(seconds);
            frame_ = static_cast<uint8_t>((rest - seconds * bytesPerSecond) / bytesPerFrame);
            if (!(valid & AbsoluteFrame)) absoluteFrame_ = absoluteByte_ / bytesPerFrame;
        } else if (valid & AbsoluteFrame) {
            uint32_t minutes = absoluteFrame_ / framesPerMinute;
            uint32_t seconds = (absoluteFrame_ - minutes * framesPerMinute) / framesPerSecond;
            minute_ = static_cast<uint8_t>(minutes);
            second_ = static_cast<uint8_t>(seconds);
            frame_ = static_cast<uint8_t>(absoluteFrame_ - minutes * framesPerMinute -
                                          seconds * framesPerSecond);
            if (!(valid & AbsoluteByte)) absoluteByte_ = absoluteFrame_ * bytesPerFrame;
        } else {
            RAISE(Exception("Unknown conversion type"));
        }
        valid = MSF | AbsoluteByte | AbsoluteFrame;
    }

    // Three bytes in the given layout; the buffer lives as long as this time.
    const uint8_t* getMSFBuffer(int layout) {
        switch (layout) {
        case msfBinary: set3(minute_, second_, frame_); break;
        case fsmBinary: set3(frame_, second_, minute_); break;
        case fsmBCD: set3(toBcd(frame_), toBcd(second_), toBcd(minute_)); break;
        default: set3(toBcd(minute_), toBcd(second_), toBcd(frame_)); break;
        }
        return msfBuffer;
    }

    // The time `frames` frames on: one conversion where adding a CDTime of frames takes two,
    // for the readers' windows.
    CDTime framesLater(uint32_t frames) const {
        return CDTime(absoluteByte_ + frames * bytesPerFrame, AbsoluteByte);
    }

    friend CDTime operator+(const CDTime& a, const CDTime& b) {
        return CDTime(a.absoluteByte_ + b.absoluteByte_, AbsoluteByte);
    }
    friend CDTime operator-(const CDTime& a, const CDTime& b) {
        return CDTime(a.absoluteByte_ - b.absoluteByte_, AbsoluteByte);
    }
    friend bool operator<(const CDTime& a, const CDTime& b) {
        return a.absoluteByte_ < b.absoluteByte_;
    }
    friend bool operator>(const CDTime& a, const CDTime& b) { return b < a; }
    friend bool operator<=(const CDTime& a, const CDTime& b) { return !(b < a); }
    friend bool operator>=(const CDTime& a, const CDTime& b) { return !(a < b); }
    friend bool operator==(const CDTime& a, const CDTime& b) {
        return a.absoluteByte_ == b.absoluteByte_;
    }
    friend bool operator!=(const CDTime& a, const CDTime& b) { return !(a == b); }

    // MM:SS:FF, zero padded; leaves the stream's fill character at '0' as the track list expects.
    void writeMSF(std::ostream& out) const {
        out << std::setfill('0') << std::setw(2) << unsigned(minute_) << ':' << std::setw(2)
            << unsigned(second_) << ':' << std::setw(2) << unsigned(frame_);
    }

    friend std::ostream& operator<<(std::ostream& out, const CDTime& t) {
        if (!t.isSet()) return out << "Time not set\n";
        if (t.valid & MSF) {
            out << "MSF: ";
            t.writeMSF(out);
            out << "\n";
        }
        if (t.valid & AbsoluteByte) out << "Absolute byte: " << t.absoluteByte_ << "\n";
        if (t.valid & AbsoluteFrame) out << "Absolute frame: " << t.absoluteFrame_ << "\n";
        return out;
    }

private:
    void assign(const CDTime& o) {
        valid = o.valid;
        minute_ = o.minute_;
        second_ = o.second_;
        frame_ = o.frame_;
        absoluteByte_ = o.absoluteByte_;
        absoluteFrame_ = o.absoluteFrame_;
    }
    void set3(uint8_t a, uint8_t b, uint8_t c) {
        msfBuffer[0] = a;
        msfBuffer[1] = b;
        msfBuffer[2] = c;
    }

    uint8_t valid = 0;
    uint8_t minute_ = 0;
    uint8_t second_ = 0;
    uint8_t frame_ = 0;
    uint32_t absoluteByte_ = 0;
    uint32_t absoluteFrame_ = 0;
    uint8_t msfBuffer[3] = {0, 0, 0};
};

// Images store nothing of the first two seconds: their first sector is the one at 00:02:00.
inline const CDTime firstStoredSector{0, 2, 0};
inline const CDTime oneFrame{0, 0, 1};
