// The two sides the benchmark compares, each one whole read of a TIFF file:
// our import into a memory metafile, and libtiff reading every strip (or tile)
// into one buffer. Also the clock, the memory-peak probe and the memcpy ceiling.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// One import through GetFilterInfo and ImportGR, the metafile's bytes taken
// and the metafile deleted. scaled: to a 96 dpi, 32-bit reference device.
// Returns the filter's result code, or kHostFailure with *error set.
enum : uint16_t { kHostFailure = 0xFFFF };
// metafileBytes, when given, gets the size of the metafile made.
uint16_t RunOurImport(const std::string &path, bool scaled, std::string *error, uint64_t *metafileBytes = nullptr);

// TIFFOpen, TIFFReadEncodedStrip of every strip into one buffer (or
// TIFFReadEncodedTile of every tile, each into a tile buffer), TIFFClose.
// Returns 0, or kHostFailure with *error set.
uint16_t RunLibtiffRead(const std::string &path, std::string *error);

double NowSeconds();

// Runs one probe in a fresh process (this program run again with probeArgs,
// under a time limit) and reports the peak resident set (VmHWM) it reached,
// in kilobytes. A fresh process, not a bare fork, so that memory the parent
// freed but kept does not hide what the probe allocates. The probe writes its
// ProbeReport to the descriptor named after probeArgs.
struct PeakResult {
    bool ran = false; // false: the child died or could not be made; see failure
    uint16_t code = 0;
    long kilobytes = 0;
    std::string failure;
};
PeakResult MeasurePeak(const std::vector<std::string> &probeArgs, unsigned timeLimitSeconds);

struct ProbeReport {
    uint16_t code;
    long kilobytes;
};
// What a probe process does at its end: VmHWM and the code to the descriptor.
int FinishProbe(int fd, uint16_t code);

// Best copy rate of a large buffer, in MB (10^6 bytes) per second.
double MemcpyMegabytesPerSecond(size_t bytes, int repetitions);

// One run of a command as a child process (stdout and stderr to /dev/null),
// for the end-to-end table. With pollMemory the parent reads the child's
// RssAnon from /proc/PID/status every half millisecond while it runs (so the
// run is not timed fairly); without, only the wall time is of interest.
struct ChildRun {
    bool ok = false; // exited 0 within the time limit
    std::string failure;
    double seconds = 0;
    // Highest RssAnon and VmHWM seen by polling after the exec (ru_maxrss
    // would count the pages of this program that the child had before it).
    long peakAnonKilobytes = -1;
    long peakResidentKilobytes = -1; // mapped file pages included
};
ChildRun RunChild(const std::vector<std::string> &argv, bool pollMemory, unsigned timeLimitSeconds);

// The least a conversion must do, timed in this process (best of
// repetitions, in seconds): read the input file once (64 KB reads from the
// page cache) and put metafileBytes, from a block in the cache as a decoded
// band is, where the metafile goes. In process (dir empty) that is the memory
// metafile that holds every pixel, warm, as a host's later imports find it.
// End to end (dir given) it is a fresh file in dir, written from the block
// (the command records the metafile into its output file as the import
// goes). Decoding is left out.
double FloorSeconds(const std::string &input, size_t metafileBytes, const std::string &dir, int repetitions);
