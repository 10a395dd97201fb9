// The drive's lid as CDRgetStatus reports it. Hosts that have our CDRgetStatus watch it
// for a disc change: after a change the lid reads open until both a wall-clock time and a
// number of status calls have passed ("lidseconds", "lidcalls"), counted from the first
// status call after the change, so a host paused in its menu still sees it. The first disc
// of a process and a close and open of the same disc never open it. Host thread only.
#pragma once

#include <string>

class DriveLid {
public:
    using Clock = double (*)(); // seconds, never going back
    explicit DriveLid(Clock clock);

    // The disc put in by an open: its image (a playlist's entry); empty when none opened.
    void putIn(const std::string& disc);
    // Asked at each status call: true while the lid reads open.
    bool readsOpen();

private:
    Clock clock;
    std::string last;
    bool anyDisc = false;
    bool open = false;
    bool counting = false;
    double since = 0;
    unsigned long calls = 0;
    double seconds = 2.5;
    unsigned long callsNeeded = 60;
};

// The plugin's lid, on a steady clock.
DriveLid& driveLid();
