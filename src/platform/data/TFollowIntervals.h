#pragma once

// How often a table following other users looks for their commits, and how
// often at most it reports the whole table as changed (without a change log,
// or fallen behind it: each such report makes the window read it all).
struct TFollowIntervals {
    int pollMs = 300;
    int wholeTableMs = 3000;
};
