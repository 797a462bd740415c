/*
 * Works out the recent pace of a run and lays out its progress line in the width given.
 * AddRateSample records counts in a window the caller keeps, and WindowRate divides the growth
 * across it by its time span. ProgressLine builds the pieces of text first, then takes the first
 * layout that fits, shortening the path with PathTail where needed.
 */
#include "host/batch/batch_progress.h"

#include <stdio.h>

#include <vector>

#include "host/system/path_names.h"

void AddRateSample(RateWindow *window, double seconds, size_t done)
{
    std::deque<std::pair<double, size_t>> &s = window->samples;
    // With samples at 0, 2, 4, 6 and 8 seconds, the one at 0 goes, as the next is already 6
    // seconds old; 2 stays because 4 is only 4 seconds old.
    s.emplace_back(seconds, done);
    // Keep one sample at least a window old, so the rate spans the window.
    while (s.size() > 2 && seconds - s[1].first >= kRateWindowSeconds)
        s.pop_front();
}

double WindowRate(const RateWindow &window)
{
    const std::deque<std::pair<double, size_t>> &s = window.samples;
    // Equal times would divide by zero, and a falling count would wrap in the unsigned
    // subtraction.
    if (s.size() < 2 || s.back().first <= s.front().first || s.back().second < s.front().second)
        return 0;
    return (double)(s.back().second - s.front().second) / (s.back().first - s.front().first);
}

std::string ClockDuration(double seconds)
{
    unsigned long long t = seconds > 0 ? (unsigned long long)seconds : 0;
    char text[48];
    if (t >= 3600)
        snprintf(text, sizeof text, "%llu:%02llu:%02llu", t / 3600, t / 60 % 60, t % 60);
    else
        snprintf(text, sizeof text, "%llu:%02llu", t / 60, t % 60);
    return text;
}

namespace {

// Pieces of the line, in the order they are shown.
enum Piece { kDone, kRefused, kRate, kElapsed, kLeft, kReading, kPieces };

// The last `room` bytes of a path behind "...", not starting inside a UTF-8
// character; empty when fewer than kMinPathTail bytes would be left.
const size_t kMinPathTail = 12;
std::string PathTail(const std::string &path, size_t room)
{
    if (path.size() <= room)
        return path;
    if (room < 3 + kMinPathTail)
        return std::string();
    size_t from = path.size() - (room - 3);
    // Moving forward off continuation bytes can only shorten the tail, so it still fits in room.
    while (from < path.size() && ((unsigned char)path[from] & 0xC0) == 0x80)
        ++from;
    return "..." + path.substr(from);
}

} // namespace

std::string ProgressLine(const ProgressFigures &f, size_t columns)
{
    const size_t limit = columns > 0 ? columns - 1 : 0;
    std::string piece[kPieces];
    char text[96];
    const unsigned percent = f.total ? (unsigned)(f.done * 100 / f.total) : 100;
    snprintf(text, sizeof text, "%zu/%zu done (%u%%)", f.done, f.total, percent);
    piece[kDone] = text;
    piece[kRefused] = std::to_string(f.refused) + " refused";
    snprintf(text, sizeof text, "%.1f files/s", f.rate);
    piece[kRate] = text;
    piece[kElapsed] = ClockDuration(f.elapsed) + " elapsed";
    // Left empty at rate 0, which would divide by zero; 30 files left at 2 per second give 0:15.
    if (f.rate > 0 && f.done < f.total)
        piece[kLeft] = ClockDuration((double)(f.total - f.done) / f.rate) + " left";
    const std::string reading = ", reading ";
    // Layouts in order of preference: each leaves out one more piece.
    const std::vector<std::vector<Piece>> layouts = {
        {kDone, kRefused, kRate, kElapsed, kLeft, kReading},
        {kDone, kRefused, kRate, kLeft, kReading},
        {kDone, kRefused, kRate, kElapsed, kLeft},
        {kDone, kRefused, kRate, kLeft},
        {kDone, kRefused, kLeft},
        {kDone, kRefused},
        {kDone},
    };
    for (const std::vector<Piece> &layout : layouts) {
        std::string line;
        bool wantsPath = false;
        for (Piece p : layout) {
            if (p == kReading) {
                wantsPath = !f.reading.empty();
                continue;
            }
            if (piece[p].empty())
                continue;
            line += (line.empty() ? "" : ", ") + piece[p];
        }
        if (line.size() > limit)
            continue;
        if (wantsPath) {
            // The comparison keeps the unsigned subtraction from wrapping. At 80 columns the limit
            // is 79; a 50-byte line and the 10 bytes of reading leave 19, so a longer path keeps
            // at most 16 bytes behind the dots.
            const std::string tail = line.size() + reading.size() < limit
                                         ? PathTail(PrintableName(f.reading), limit - line.size() - reading.size())
                                         : std::string();
            if (tail.empty())
                continue;
            line += reading + tail;
        }
        return line;
    }
    // Reached when even the done count is too long; a limit of 0 gives an empty string.
    return piece[kDone].substr(0, limit);
}
