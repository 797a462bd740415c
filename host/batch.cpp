// The batch form: inputs are taken from one shared queue by the worker threads,
// each file's result is kept in its own slot, and the summary is made from the
// slots in input order, so nothing printed depends on the number of threads.
#include "host/batch.h"

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <system_error>
#include <tuple>

#include "core/result_codes.h"
#include "host/batch_os.h"
#include "host/console.h"
#include "host/conversion.h"
#include "host/file_system.h"
#include "host/filter_loader.h"
#include "host/interrupt.h"
#include "host/output_files.h"
#include "host/path_names.h"

namespace {

enum { kExitOk = 0, kExitFailure = 1 };
const size_t kFilesShownPerGroup = 5;
const unsigned kProgressIntervalMs = 100;

// What became of one input. Refusals and failures carry a text that does not
// name the file, so that files failing alike are grouped under it.
struct FileResult {
    // kNotDone: not started, or stopped by an interrupt before its outputs
    // were put in place.
    enum Kind { kConverted, kRefused, kNotWritten, kNotDone } kind = kNotDone;
    uint16_t code = TIF_OK; // the filter's code when it refused the file
    std::string reason;     // a refusal by the host side, or why nothing was written
    std::vector<std::string> notes; // converted, with remarks
};

struct Batch {
    const BatchRequest *request = nullptr;
    std::vector<std::string> wmfPaths, pngPaths;
    std::vector<size_t> order; // inputs in the order the threads take them
    std::vector<FileResult> results;
    std::atomic<size_t> next{0}, done{0}, failed{0};
    std::atomic<size_t> reading{0}; // the input most recently taken
    std::chrono::steady_clock::time_point start;
    size_t progressWidth = 0; // characters of the progress line now shown
};

// NAME of IN/NAME.ext; empty when the input names no file.
std::string OutputName(const std::string &input) { return OutputStem(input, kHostPathStyle); }

FileResult ConvertOne(const Batch &batch, size_t i)
{
    const BatchRequest &request = *batch.request;
    Conversion conversion;
    conversion.input = request.inputs[i];
    conversion.output = batch.wmfPaths[i];
    conversion.png = request.png ? batch.pngPaths[i] : std::string();
    conversion.options = request.options;
    ConversionResult c = ConvertTiffFile(conversion);
    FileResult r;
    if (c.interrupted)
        return r;
    r.kind = FileResult::kConverted;
    if (c.Refused()) {
        r.kind = FileResult::kRefused;
        r.code = c.outcome.hostError.empty() ? c.outcome.code : (uint16_t)TIF_OK;
        r.reason = c.outcome.hostError;
        return r;
    }
    if (!c.Converted()) {
        r.kind = FileResult::kNotWritten;
        r.reason = c.failureReason;
        return r;
    }
    if (c.plainMetafile)
        r.notes.push_back("the bounds or unitsPerInch do not fit a placeable header; the plain metafile was written");
    if (c.outcome.unscaled == 1) {
        // The figures differ from file to file: the group says what they mean.
        if (!UnequalResolutionNote(conversion.input, HostLoadsFilterModule()).empty())
            r.notes.push_back("the image's two resolutions differ, so unscaled it comes out out of proportion; "
                              "--scale keeps its proportions");
    }
    return r;
}

void Work(void *p)
{
    Batch &batch = *static_cast<Batch *>(p);
    const size_t total = batch.request->inputs.size();
    while (!Interrupted()) {
        size_t next = batch.next.fetch_add(1);
        if (next >= total)
            return;
        const size_t i = batch.order[next];
        batch.reading.store(i);
        batch.results[i] = ConvertOne(batch, i);
        const FileResult::Kind kind = batch.results[i].kind;
        if (kind == FileResult::kNotDone)
            continue;
        if (kind != FileResult::kConverted)
            batch.failed.fetch_add(1);
        batch.done.fetch_add(1);
    }
}

// Rewrites the progress line in place: the carriage return goes back to its
// start, and spaces cover what a longer line before left. The line is kept
// shorter than the terminal is wide, as a wrapped line cannot be rewritten.
void ShowProgressLine(Batch &batch, std::string line)
{
    const size_t columns = StderrColumns();
    if (columns > 1 && line.size() > columns - 1)
        line.resize(columns - 1);
    size_t width = line.size();
    if (width < batch.progressWidth)
        line.append(batch.progressWidth - width, ' ');
    PrintText(stderr, "\r%s", line.c_str());
    if (line.size() > width)
        PrintText(stderr, "\r%s", line.substr(0, width).c_str());
    fflush(stderr);
    batch.progressWidth = width;
}

void Tick(void *p)
{
    Batch &batch = *static_cast<Batch *>(p);
    const size_t total = batch.request->inputs.size();
    const size_t done = batch.done.load(), failed = batch.failed.load();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - batch.start).count();
    char figures[128];
    snprintf(figures, sizeof figures, "quill-tif: %zu/%zu done, %zu refused, %.1f files/s", done, total, failed,
             seconds > 0 ? (double)done / seconds : 0.0);
    std::string line = figures;
    if (done < total) {
        // The end of a long path tells more than its start.
        const std::string &input = batch.request->inputs[batch.reading.load()];
        const size_t columns = StderrColumns();
        const size_t room = columns > line.size() + 11 ? columns - line.size() - 11 : 0;
        if (input.size() <= room)
            line += ", reading " + input;
        else if (room > 3)
            line += ", reading ..." + input.substr(input.size() - (room - 3));
    }
    ShowProgressLine(batch, line);
}

std::string Files(size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

// The group a result is listed under: kind, then result code, then text;
// notes of converted files come last.
typedef std::tuple<int, uint16_t, std::string> GroupKey;
const int kNoteGroup = FileResult::kNotDone + 1;

// "NAME (code), N files: reason" for the filter's codes, else what went wrong.
std::string GroupTitle(const GroupKey &key, size_t files)
{
    const int kind = std::get<0>(key);
    const uint16_t code = std::get<1>(key);
    const std::string &text = std::get<2>(key);
    std::string title;
    if (kind == FileResult::kRefused && text.empty()) {
        const char *name = ResultCodeName(code);
        const char *reason = ResultCodeReason(code);
        title = std::string(name ? name : "unknown result code") + " (" + std::to_string(code) + ")";
        return title + ", " + Files(files) + ": " +
               (reason ? reason : "the filter returned a value that is not a result code");
    }
    if (kind == FileResult::kRefused)
        title = "refused before the import";
    else if (kind == FileResult::kNotWritten)
        title = "not written";
    else
        title = "converted with a note";
    return title + ", " + Files(files) + ": " + text;
}

void PrintSummary(const Batch &batch)
{
    const BatchRequest &request = *batch.request;
    size_t converted = 0, refused = 0, notWritten = 0;
    std::map<GroupKey, std::vector<size_t>> groups;
    for (size_t i = 0; i < batch.results.size(); ++i) {
        const FileResult &r = batch.results[i];
        if (r.kind == FileResult::kNotDone)
            continue;
        if (r.kind == FileResult::kConverted) {
            ++converted;
            for (const std::string &note : r.notes)
                groups[GroupKey(kNoteGroup, TIF_OK, note)].push_back(i);
            continue;
        }
        ++(r.kind == FileResult::kRefused ? refused : notWritten);
        groups[GroupKey(r.kind, r.code, r.reason)].push_back(i);
    }
    std::string head = "quill-tif: converted " + std::to_string(converted) + " of " +
                       Files(request.inputs.size()) + " into " + request.outDir;
    if (Interrupted())
        head = "quill-tif: interrupted after " + std::to_string(batch.done.load()) + " of " +
               Files(request.inputs.size()) + "; converted " + std::to_string(converted) + " into " +
               request.outDir;
    if (refused)
        head += ", " + std::to_string(refused) + " refused";
    if (notWritten)
        head += ", " + std::to_string(notWritten) + " not written";
    PrintText(stdout, "%s\n", head.c_str());
    for (const auto &group : groups) {
        const std::vector<size_t> &files = group.second;
        PrintText(stdout, "%s\n", GroupTitle(group.first, files.size()).c_str());
        for (size_t k = 0; k < files.size() && k < kFilesShownPerGroup; ++k)
            PrintText(stdout, "    %s\n", request.inputs[files[k]].c_str());
        if (files.size() > kFilesShownPerGroup)
            PrintText(stdout, "    and %zu more\n", files.size() - kFilesShownPerGroup);
    }
}

// The output folder, made with the folders above it when it does not exist.
bool MakeOutputFolder(const std::string &dir)
{
    std::error_code ec;
    if (MakeFolders(dir, &ec))
        return true;
    if (ec == std::errc::file_exists)
        PrintText(stderr, "quill-tif: %s: the output folder is a file\n", dir.c_str());
    else
        PrintText(stderr, "quill-tif: %s: the output folder cannot be made: %s\n", dir.c_str(), ec.message().c_str());
    return false;
}

// DIR/NAME.wmf and DIR/NAME.png of each input.
void OutputPaths(const BatchRequest &request, std::vector<std::string> *wmf, std::vector<std::string> *png)
{
    for (const std::string &input : request.inputs) {
        const std::string name = OutputName(input);
        wmf->push_back(JoinPath(request.outDir, name + ".wmf", kHostPathStyle));
        png->push_back(JoinPath(request.outDir, name + ".png", kHostPathStyle));
    }
}

} // namespace

std::string BatchUsageProblem(const BatchRequest &request)
{
    if (request.inputs.empty())
        return "--out-dir wants at least one input file";
    std::map<std::string, size_t> first; // input that gave each name
    for (size_t i = 0; i < request.inputs.size(); ++i) {
        std::string name = OutputName(request.inputs[i]);
        if (name.empty())
            return request.inputs[i] + " names no file";
        auto placed = first.emplace(FileNameKey(name), i);
        if (!placed.second)
            return request.inputs[placed.first->second] + " and " + request.inputs[i] +
                   " would both be written as " + name + ".wmf";
    }
    std::vector<std::string> wmf, png;
    OutputPaths(request, &wmf, &png);
    if (request.png)
        wmf.insert(wmf.end(), png.begin(), png.end());
    return OutputNamingProblem(request.inputs, wmf);
}

int RunBatch(const BatchRequest &request)
{
    CatchInterrupts(false);
    if (!MakeOutputFolder(request.outDir))
        return kExitFailure;
    Batch batch;
    batch.request = &request;
    OutputPaths(request, &batch.wmfPaths, &batch.pngPaths);
    batch.results.resize(request.inputs.size());
    batch.start = std::chrono::steady_clock::now();
    // Largest files first, so that no thread is left with a big one at the end
    // while the others have nothing to do.
    std::vector<uint64_t> sizes;
    for (const std::string &input : request.inputs) {
        uint64_t size = 0;
        sizes.push_back(FileSizeOf(input, &size) ? size : 0);
    }
    for (size_t i = 0; i < request.inputs.size(); ++i)
        batch.order.push_back(i);
    std::stable_sort(batch.order.begin(), batch.order.end(),
                     [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
    batch.reading.store(batch.order.empty() ? 0 : batch.order[0]);

    unsigned jobs = request.jobs ? request.jobs : ProcessorCount();
    if (jobs > request.inputs.size())
        jobs = (unsigned)request.inputs.size();
    const bool progress = !request.quiet && StderrIsTerminal();
    if (progress) {
        SetProgressLineShown(true);
        Tick(&batch);
    }
    RunOnThreads(jobs, &Work, progress ? &Tick : nullptr, &batch, kProgressIntervalMs);
    if (progress && batch.progressWidth > 0)
        ShowProgressLine(batch, std::string());
    SetProgressLineShown(false);

    PrintSummary(batch);
    if (Interrupted())
        return kExitInterrupted;
    return batch.failed.load() == 0 ? kExitOk : kExitFailure;
}
