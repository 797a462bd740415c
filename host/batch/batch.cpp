// The batch form: its outputs (an input, or with --all-pages each image of one)
// are taken from one shared queue by the worker threads, each result is kept in
// its own slot, and the summary is made from the slots in input order, so
// nothing printed depends on the number of threads.
#include "host/batch/batch.h"

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <system_error>
#include <tuple>

#include "core/result_codes.h"
#include "host/system/os.h"
#include "host/batch/batch_progress.h"
#include "host/batch/batch_report.h"
#include "host/system/console.h"
#include "host/convert/conversion.h"
#include "host/system/file_system.h"
#include "host/import/filter_loader.h"
#include "host/outputs/interrupt.h"
#include "host/outputs/output_check.h"
#include "host/outputs/output_files.h"
#include "host/system/path_names.h"

namespace {

enum { kExitOk = 0, kExitFailure = 1 };
const size_t kFilesShownPerGroup = 5;
const unsigned kProgressIntervalMs = 100;

// What became of one input. Refusals and failures carry a text that does not
// name the file, so that files failing alike are grouped under it.
struct FileResult {
    // kNotDone: not started, or stopped by an interrupt before its outputs
    // were put in place.
    enum Kind { kConverted, kRefused, kNotWritten, kSkipped, kNotDone } kind = kNotDone;
    uint16_t code = TIF_OK; // the filter's code when it refused the file
    std::string reason;     // a refusal by the host side, or why nothing was written
    // Converted, with remarks: the group's text, and this file's figures beside it.
    std::vector<std::string> notes, noteDetails;
    // For the report: the filter's code is known (not for a refusal by the
    // host side, nor a skipped file), why the file was refused, the import's
    // bounds and units per inch when it succeeded.
    bool hasCode = false, imported = false;
    std::string cause; // also shown beside the file in the summary
    int32_t bounds[4] = {0, 0, 0, 0};
    uint32_t unitsPerInch = 0;
};

// One conversion of the run: an input, or with --all-pages one image of an
// input of several, named NAME-pK.
struct BatchItem {
    size_t input = 0;
    uint32_t page = 0;     // the image imported, 0 the first
    bool numbered = false; // one of several images, its output NAME-pK
    std::string stem;      // the outputs' NAME, before .wmf and .png
};

struct Batch {
    const BatchRequest *request = nullptr;
    std::vector<BatchItem> items;
    std::vector<std::string> wmfPaths, pngPaths; // of each item
    std::vector<size_t> order; // items in the order the threads take them
    std::vector<FileResult> results;
    std::atomic<size_t> next{0}, done{0}, failed{0};
    std::atomic<size_t> reading{0}; // the item most recently taken
    std::chrono::steady_clock::time_point start;
    size_t progressWidth = 0; // characters of the progress line now shown
    RateWindow rate;          // files done at the last ticks
};

// NAME of IN/NAME.ext; empty when the input names no file.
std::string OutputName(const std::string &input) { return OutputStem(input, kHostPathStyle); }

// The input's subfolder under the output folder ("" for the folder itself).
const std::string &Subfolder(const BatchRequest &request, size_t i)
{
    static const std::string none;
    return i < request.subfolders.size() ? request.subfolders[i] : none;
}

// The run's conversions in input order, each input's images in chain order.
std::vector<BatchItem> BatchItems(const BatchRequest &request)
{
    std::vector<BatchItem> items;
    for (size_t i = 0; i < request.inputs.size(); ++i) {
        BatchItem item;
        item.input = i;
        item.stem = OutputName(request.inputs[i]);
        item.page = request.options.page;
        const uint32_t images = request.allPages && i < request.images.size() ? request.images[i] : 0;
        if (images < 2) {
            items.push_back(item);
            continue;
        }
        for (uint32_t k = 0; k < images; ++k) {
            BatchItem page = item;
            page.page = k;
            page.numbered = true;
            page.stem += "-p" + std::to_string(k + 1);
            items.push_back(page);
        }
    }
    return items;
}

// An item as the summary names it: the input, and which image of it.
std::string ItemName(const Batch &batch, size_t i)
{
    const BatchItem &item = batch.items[i];
    const std::string &input = batch.request->inputs[item.input];
    return item.numbered ? input + " (page " + std::to_string(item.page + 1) + ")" : input;
}

// True when every output the item would get stands already.
bool OutputsExist(const Batch &batch, size_t i)
{
    std::error_code ec;
    return KindOfPath(batch.wmfPaths[i], &ec) != kPathMissing &&
           (!batch.request->png || KindOfPath(batch.pngPaths[i], &ec) != kPathMissing);
}

FileResult ConvertOne(const Batch &batch, size_t i)
{
    const BatchRequest &request = *batch.request;
    FileResult r;
    r.kind = FileResult::kConverted;
    if (request.skipExisting && OutputsExist(batch, i)) {
        r.kind = FileResult::kSkipped;
        r.cause = "its outputs exist already";
        return r;
    }
    Conversion conversion;
    conversion.input = request.inputs[batch.items[i].input];
    conversion.output = batch.wmfPaths[i];
    conversion.png = request.png ? batch.pngPaths[i] : std::string();
    conversion.options = request.options;
    conversion.hostForm = request.hostForm;
    // Nothing there when the run began, or when this file's turn came: then
    // nothing that appears later is replaced.
    FileId id;
    conversion.outputMissing = request.wmfMissing[i] || !PathFileId(batch.wmfPaths[i], &id);
    conversion.pngMissing = request.pngMissing[i] || !PathFileId(batch.pngPaths[i], &id);
    conversion.options.page = batch.items[i].page;
    ConversionResult c = ConvertTiffFile(conversion);
    if (c.interrupted)
        return FileResult();
    r.hasCode = c.outcome.hostError.empty();
    r.cause = c.cause;
    if (c.Refused()) {
        r.kind = FileResult::kRefused;
        r.code = c.outcome.hostError.empty() ? c.outcome.code : (uint16_t)TIF_OK;
        r.reason = c.outcome.hostError;
        return r;
    }
    r.imported = true;
    for (int k = 0; k < 4; ++k)
        r.bounds[k] = c.outcome.bounds[k];
    r.unitsPerInch = c.outcome.unitsPerInch;
    if (!c.Converted()) {
        r.kind = FileResult::kNotWritten;
        r.reason = c.failureReason;
        return r;
    }
    if (!c.emptyPictureNote.empty()) {
        r.notes.push_back("the picture is empty, so there is no PNG of it; its WMF was written");
        r.noteDetails.push_back("bounds " + std::to_string(r.bounds[2] - r.bounds[0]) + " x " +
                                std::to_string(r.bounds[3] - r.bounds[1]));
    }
    if (c.plainMetafile) {
        r.notes.push_back("the bounds or unitsPerInch do not fit a placeable header; the plain metafile was written");
        r.noteDetails.emplace_back();
    }
    // The figures differ from file to file: the group says what they mean, the
    // line of each file gives its figures. With --all-pages every image is
    // converted, so there is nothing to say.
    if (!c.imagesNote.empty() && !request.allPages) {
        const char *which = request.options.page > 0     ? "only the one --page names was imported"
                            : request.options.extended ? "only the first was imported (--all-pages converts every one)"
                                                       : "only the first was imported";
        r.notes.push_back(std::string("the file holds more than one image; ") + which);
        r.noteDetails.push_back(std::to_string(c.reading.images) + " images, directory " +
                                std::to_string(c.reading.directory) + " imported");
    }
    if (c.outcome.unscaled == 1 && !UnequalResolutionNote(c.reading, HostLoadsFilterModule()).empty()) {
        r.notes.push_back("the image's two resolutions differ, so unscaled it comes out out of proportion; "
                          "--scale keeps its proportions");
        r.noteDetails.push_back(ResolutionWords(c.reading.image));
    }
    return r;
}

void Work(void *p)
{
    Batch &batch = *static_cast<Batch *>(p);
    const size_t total = batch.items.size();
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
        if (kind == FileResult::kRefused || kind == FileResult::kNotWritten)
            batch.failed.fetch_add(1);
        batch.done.fetch_add(1);
    }
}

// Rewrites the progress line in place: the carriage return goes back to its
// start, and spaces cover what a longer line before left. The line is made
// for the terminal's width (ProgressLine); the spaces too stop short of the
// last column, as a wrapped line cannot be rewritten.
void ShowProgressLine(Batch &batch, std::string line, size_t columns)
{
    const size_t limit = columns > 0 ? columns - 1 : 0;
    const size_t width = line.size();
    if (width < std::min(batch.progressWidth, limit))
        line.append(std::min(batch.progressWidth, limit) - width, ' ');
    PrintText(stderr, "\r%s", line.c_str());
    if (line.size() > width)
        PrintText(stderr, "\r%s", line.substr(0, width).c_str());
    fflush(stderr);
    batch.progressWidth = width;
}

void Tick(void *p)
{
    Batch &batch = *static_cast<Batch *>(p);
    ProgressFigures f;
    f.total = batch.items.size();
    f.done = batch.done.load();
    f.refused = batch.failed.load();
    f.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - batch.start).count();
    AddRateSample(&batch.rate, f.elapsed, f.done);
    f.rate = WindowRate(batch.rate);
    if (f.done < f.total)
        f.reading = batch.request->inputs[batch.items[batch.reading.load()].input];
    const size_t columns = StderrColumns();
    ShowProgressLine(batch, ProgressLine(f, columns), columns);
}

std::string Files(size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

// What the summary counts: files, or with --all-pages their pages.
std::string Items(const Batch &batch, size_t n)
{
    if (!batch.request->allPages)
        return Files(n);
    return std::to_string(n) + (n == 1 ? " page" : " pages");
}

// "3 files", or with --all-pages "5 pages of 3 files".
std::string AllItems(const Batch &batch)
{
    const std::string files = Files(batch.request->inputs.size());
    return batch.request->allPages ? Items(batch, batch.items.size()) + " of " + files : files;
}

// The group a result is listed under: kind, then result code, then text;
// notes of converted files come last.
typedef std::tuple<int, uint16_t, std::string> GroupKey;
const int kNoteGroup = FileResult::kNotDone + 1;

// "NAME (code), N files: reason" for the filter's codes, else what went wrong.
std::string GroupTitle(const Batch &batch, const GroupKey &key, size_t files)
{
    const int kind = std::get<0>(key);
    const uint16_t code = std::get<1>(key);
    const std::string &text = std::get<2>(key);
    std::string title;
    if (kind == FileResult::kRefused && text.empty()) {
        const char *name = ResultCodeName(code);
        const char *reason = ResultCodeReason(code);
        title = std::string(name ? name : "unknown result code") + " (" + std::to_string(code) + ")";
        return title + ", " + Items(batch, files) + ": " +
               (reason ? reason : "the filter returned a value that is not a result code");
    }
    if (kind == FileResult::kRefused)
        title = "refused before the import";
    else if (kind == FileResult::kNotWritten)
        title = "not written";
    else
        title = "converted with a note";
    return title + ", " + Items(batch, files) + ": " + text;
}

// "0.4 s" under a minute, else "M:SS" or "H:MM:SS".
std::string Elapsed(double seconds)
{
    if (seconds >= 60)
        return ClockDuration(seconds);
    char text[32];
    snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

void PrintSummary(const Batch &batch, FILE *out)
{
    const BatchRequest &request = *batch.request;
    size_t converted = 0, refused = 0, notWritten = 0, skipped = 0;
    // Each group's files, with what is to be said beside each.
    std::map<GroupKey, std::vector<std::pair<size_t, std::string>>> groups;
    for (size_t i = 0; i < batch.results.size(); ++i) {
        const FileResult &r = batch.results[i];
        if (r.kind == FileResult::kNotDone)
            continue;
        if (r.kind == FileResult::kSkipped) {
            ++skipped;
            continue;
        }
        if (r.kind == FileResult::kConverted) {
            ++converted;
            for (size_t k = 0; k < r.notes.size(); ++k)
                groups[GroupKey(kNoteGroup, TIF_OK, r.notes[k])].emplace_back(i, r.noteDetails[k]);
            continue;
        }
        ++(r.kind == FileResult::kRefused ? refused : notWritten);
        groups[GroupKey(r.kind, r.code, r.reason)].emplace_back(i, r.cause);
    }
    std::string head = "quill-tif: converted " + std::to_string(converted) + " of " + AllItems(batch) + " into " +
                       PrintableName(request.outDir);
    if (Interrupted())
        head = "quill-tif: interrupted after " + std::to_string(batch.done.load()) + " of " + AllItems(batch) +
               "; converted " + std::to_string(converted) + " into " + PrintableName(request.outDir);
    if (skipped)
        head += ", " + std::to_string(skipped) + " skipped (their outputs exist)";
    if (refused)
        head += ", " + std::to_string(refused) + " refused";
    if (notWritten)
        head += ", " + std::to_string(notWritten) + " not written";
    if (!request.unreadFolders.empty())
        head += ", " + std::to_string(request.unreadFolders.size()) +
                (request.unreadFolders.size() == 1 ? " folder" : " folders") + " not read";
    PrintText(out, "%s\n", head.c_str());
    if (!request.unreadFolders.empty())
        PrintText(out, "folders not read, their files left out:\n");
    for (const std::string &folder : request.unreadFolders)
        PrintText(out, "    %s\n", PrintableName(folder).c_str());
    for (const auto &group : groups) {
        const auto &files = group.second;
        PrintText(out, "%s\n", GroupTitle(batch, group.first, files.size()).c_str());
        for (size_t k = 0; k < files.size() && k < kFilesShownPerGroup; ++k) {
            const std::string &beside = files[k].second;
            PrintText(out, "    %s%s%s\n", PrintableName(ItemName(batch, files[k].first)).c_str(),
                      beside.empty() ? "" : ": ", PrintableName(beside).c_str());
        }
        if (files.size() > kFilesShownPerGroup)
            PrintText(out, "    and %zu more%s\n", files.size() - kFilesShownPerGroup,
                    request.report.empty() ? " (--report FILE lists every file)" : "");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - batch.start).count();
    PrintText(out, "quill-tif: finished in %s\n", Elapsed(seconds).c_str());
}

// The report's text: the header and one line per item, in input order; the
// cause of an image of several that was not converted says which it is.
std::string ReportText(const Batch &batch)
{
    static const char *const kResults[] = {"converted", "refused", "not written", "skipped", "not done"};
    std::string text = ReportHeader();
    for (size_t i = 0; i < batch.results.size(); ++i) {
        const FileResult &r = batch.results[i];
        ReportRow row;
        const BatchItem &item = batch.items[i];
        row.input = batch.request->inputs[item.input];
        row.result = kResults[r.kind];
        row.hasCode = r.hasCode && r.kind != FileResult::kSkipped;
        row.code = r.code;
        row.cause = r.cause;
        if (r.kind == FileResult::kRefused && row.cause.empty()) {
            const char *reason = r.hasCode ? ResultCodeReason(r.code) : nullptr;
            row.cause = r.hasCode ? (reason ? reason : "") : r.reason;
        } else if (r.kind == FileResult::kNotWritten) {
            row.cause = r.reason;
        }
        if (r.kind == FileResult::kConverted) {
            row.wmf = batch.wmfPaths[i];
            row.png = batch.request->png ? batch.pngPaths[i] : std::string();
        }
        if (item.numbered && r.kind != FileResult::kConverted)
            row.cause = "page " + std::to_string(item.page + 1) + ": " + row.cause;
        row.hasPicture = r.imported;
        for (int k = 0; k < 4; ++k)
            row.bounds[k] = r.bounds[k];
        row.unitsPerInch = r.unitsPerInch;
        text += ReportLine(row);
    }
    return text;
}

// Writes the report to standard output, or to its file all at once through
// a temporary put in place at the end; false when the file cannot be had.
bool WriteReport(const Batch &batch)
{
    if (Interrupted()) {
        PrintText(stderr, "quill-tif: the report is not written: interrupted\n");
        return false;
    }
    const std::string text = ReportText(batch);
    if (batch.request->report == "-") {
        PrintText(stdout, "%s", text.c_str());
        return fflush(stdout) == 0;
    }
    std::vector<OutputFile> outputs(1);
    outputs[0].path = batch.request->report;
    outputs[0].bytes.assign(text.begin(), text.end());
    std::string error;
    if (WriteOutputFiles(outputs, &error))
        return true;
    PrintText(stderr, "quill-tif: the report is not written: %s\n", PrintableName(error).c_str());
    return false;
}

// Whether the report's file can be made where it is to go, found before the
// first file by making (and removing) an empty one as its temporary will be
// made; the report itself is still written all at once at the end.
bool ReportCanBeWritten(const std::string &report)
{
    if (report.empty() || report == "-")
        return true;
    std::string error;
    if (ProbeOutputFile(report, &error))
        return true;
    PrintText(stderr, "quill-tif: the report cannot be written: %s\n", PrintableName(error).c_str());
    return false;
}

// The output folder, made with the folders above it when it does not exist.
bool MakeOutputFolder(const std::string &dir)
{
    std::error_code ec;
    if (MakeFolders(dir, &ec))
        return true;
    if (ec == std::errc::file_exists)
        PrintText(stderr, "quill-tif: %s: the output folder is a file\n", PrintableName(dir).c_str());
    else
        PrintText(stderr, "quill-tif: %s\n",
                  PrintableName(dir + ": the output folder cannot be made: " + ec.message()).c_str());
    return false;
}

// The folder an input's outputs go to.
std::string OutputFolder(const BatchRequest &request, size_t i)
{
    const std::string &sub = Subfolder(request, i);
    return sub.empty() ? request.outDir : JoinPath(request.outDir, sub, kHostPathStyle);
}

// The output folder and each subfolder an input's outputs go to.
bool MakeOutputFolders(const BatchRequest &request)
{
    if (!MakeOutputFolder(request.outDir))
        return false;
    std::set<std::string> made{std::string()};
    for (size_t i = 0; i < request.inputs.size(); ++i) {
        const std::string &sub = Subfolder(request, i);
        if (made.insert(sub).second && !MakeOutputFolder(OutputFolder(request, i)))
            return false;
    }
    return true;
}

} // namespace

void CountBatchPages(BatchRequest *request)
{
    request->images.clear();
    for (const std::string &input : request->inputs)
        request->images.push_back(DescribeFile(input, request->options).images);
}

std::string BatchUsageProblem(BatchRequest *request)
{
    if (request->inputs.empty())
        return "--out-dir wants at least one input file";
    for (const std::string &input : request->inputs)
        if (OutputName(input).empty())
            return input + " names no file";
    const std::vector<BatchItem> items = BatchItems(*request);
    std::map<std::string, size_t> first; // input that gave each name in each output folder
    for (const BatchItem &item : items) {
        const std::string &sub = Subfolder(*request, item.input);
        auto placed = first.emplace(FileNameKey(sub) + '\0' + FileNameKey(item.stem), item.input);
        if (!placed.second)
            return request->inputs[placed.first->second] + " and " + request->inputs[item.input] +
                   " would both be written as " + (sub.empty() ? item.stem : JoinPath(sub, item.stem, kHostPathStyle)) +
                   ".wmf";
    }
    std::vector<std::string> outputs;
    for (const BatchItem &item : items) {
        const std::string dir = OutputFolder(*request, item.input);
        outputs.push_back(JoinPath(dir, item.stem + ".wmf", kHostPathStyle));
        if (request->png)
            outputs.push_back(JoinPath(dir, item.stem + ".png", kHostPathStyle));
    }
    if (!request->report.empty() && request->report != "-")
        outputs.push_back(request->report);
    std::string problem = OutputNamingProblem(request->inputs, outputs);
    if (!problem.empty())
        return problem;
    request->wmfMissing.assign(items.size(), 0);
    request->pngMissing.assign(items.size(), 0);
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string dir = OutputFolder(*request, items[i].input);
        OutputCheck wmf =
            CheckOutputPath(JoinPath(dir, items[i].stem + ".wmf", kHostPathStyle), kMetafileOutput, request->force);
        OutputCheck png = request->png ? CheckOutputPath(JoinPath(dir, items[i].stem + ".png", kHostPathStyle),
                                                         kPngOutput, request->force)
                                       : OutputCheck();
        request->wmfMissing[i] = wmf.missing;
        request->pngMissing[i] = png.missing;
        // --skip-existing leaves an output whose files all stand as they are.
        if (request->skipExisting && !wmf.missing && (!request->png || !png.missing))
            continue;
        if (!wmf.problem.empty() || !png.problem.empty())
            return !wmf.problem.empty() ? wmf.problem : png.problem;
    }
    return std::string();
}

int RunBatch(const BatchRequest &request)
{
    CatchInterrupts(false);
    // The report is looked at first, so that a report that cannot be had
    // leaves no folder made; one that goes into an output folder not yet
    // made is looked at once that is.
    const bool reportInOutputs = request.report.compare(0, request.outDir.size(), request.outDir) == 0 &&
                                 !IsFolder(request.outDir);
    if ((!reportInOutputs && !ReportCanBeWritten(request.report)) || !MakeOutputFolders(request) ||
        (reportInOutputs && !ReportCanBeWritten(request.report)))
        return kExitFailure;
    Batch batch;
    batch.request = &request;
    batch.items = BatchItems(request);
    for (const BatchItem &item : batch.items) {
        const std::string dir = OutputFolder(request, item.input);
        batch.wmfPaths.push_back(JoinPath(dir, item.stem + ".wmf", kHostPathStyle));
        batch.pngPaths.push_back(JoinPath(dir, item.stem + ".png", kHostPathStyle));
    }
    batch.results.resize(batch.items.size());
    batch.start = std::chrono::steady_clock::now();
    // Largest files first, so that no thread is left with a big one at the end
    // while the others have nothing to do.
    std::vector<uint64_t> sizes;
    for (const std::string &input : request.inputs) {
        uint64_t size = 0;
        sizes.push_back(FileSizeOf(input, &size) ? size : 0);
    }
    for (size_t i = 0; i < batch.items.size(); ++i)
        batch.order.push_back(i);
    std::stable_sort(batch.order.begin(), batch.order.end(), [&](size_t a, size_t b) {
        return sizes[batch.items[a].input] > sizes[batch.items[b].input];
    });
    batch.reading.store(batch.order.empty() ? 0 : batch.order[0]);

    unsigned jobs = request.jobs ? request.jobs : ProcessorCount();
    if (jobs > batch.items.size())
        jobs = (unsigned)batch.items.size();
    const bool progress = !request.quiet && StderrIsTerminal();
    if (progress) {
        SetProgressLineShown(true);
        Tick(&batch);
    }
    RunOnThreads(jobs, &Work, progress ? &Tick : nullptr, &batch, kProgressIntervalMs);
    if (progress && batch.progressWidth > 0)
        ShowProgressLine(batch, std::string(), StderrColumns());
    SetProgressLineShown(false);

    const bool reported = request.report.empty() || WriteReport(batch);
    PrintSummary(batch, request.report == "-" ? stderr : stdout);
    if (Interrupted())
        return kExitInterrupted;
    return batch.failed.load() == 0 && reported && request.unreadFolders.empty() ? kExitOk : kExitFailure;
}
