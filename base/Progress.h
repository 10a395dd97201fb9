// A long command's progress: the value is the fraction done; the command stops when
// the progress is no longer shown (the user cancelled). Setting the value may let the
// user interface handle pending events.
#pragma once

class Progress {
public:
    virtual ~Progress() = default;
    virtual void setValue(float fraction) = 0;
    virtual bool shown() const = 0;
};
