// The batch form's progress line and its figures: files done of all and the
// share, refused so far, the rate over the last few seconds, elapsed time and
// time left, and the file being read, fitted to the terminal's width.
#pragma once

#include <stddef.h>

#include <deque>
#include <string>
#include <utility>

// Files per second over the last kRateWindowSeconds, so that a run that slows
// down (large pages after small ones) shows its present pace, not its average.
const double kRateWindowSeconds = 5.0;

struct RateWindow {
    std::deque<std::pair<double, size_t>> samples; // (seconds since the start, files done), oldest first
};

// Records the count of files done at a moment (moments in increasing order).
void AddRateSample(RateWindow *window, double seconds, size_t done);

// Files per second between the oldest sample kept (at most a window before the
// newest, or the newest one before that) and the newest; 0 with fewer than two.
double WindowRate(const RateWindow &window);

struct ProgressFigures {
    size_t done = 0, total = 0, refused = 0;
    double elapsed = 0; // seconds
    double rate = 0;    // files per second; 0 when none finished lately
    std::string reading; // the file being read; empty when none is
};

// The progress line for a terminal of `columns` columns: never more than
// columns - 1 characters, since a line that reaches the last column wraps on
// some terminals (the Windows console) and could no longer be rewritten in
// place. What does not fit is left out, the least telling first: the elapsed
// time, the file being read (its path is first shortened from its start), the
// rate, the time left, the refused count. Control characters of the path are
// shown as '?'.
std::string ProgressLine(const ProgressFigures &figures, size_t columns);

// A duration as a person reads it: "M:SS", or "H:MM:SS" from an hour on.
std::string ClockDuration(double seconds);
