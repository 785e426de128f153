// hvbench: the installer's heavy operations measured side by side with what a player could do
// instead (Info-ZIP, plain file reads, zlib), in one run, as one table.
//
//   hvbench [--quick] [--runs N] [--scratch DIR] [--keep] [--only LIST]
//     --quick    small inputs and one run: proves that everything still runs
//     --runs N   runs per figure (median); 5 by default, 1 with --quick
//     --scratch  where the inputs (kept between runs) and the work folders go; a fresh
//                temporary folder, removed at the end, when not given
//     --only     a comma-separated subset of: forge, hearthvale, search, tick, memory, huge
//   hvbench --one MODE --key value ...   one measured operation (used by hvbench itself)
//
// Exit code 0 when every operation and every reference command did its job, whatever the
// figures; 1 when one of them failed or crashed; 2 for a usage error.
#include "inputs.h"
#include "measure.h"
#include "operations.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace hvbench {
namespace {

// Settings from the command line. With `only` empty, `wanted` selects every figure.
struct Options {
    bool quick = false;
    int runs = 5;
    std::string scratch;
    bool keep = false;
    std::set<std::string> only;
};

// ---- The figures --------------------------------------------------------------------------

enum class Unit { Time, Memory, Count };

// One table line: a measured Summary set against a reference Summary. `addRow` fills the ratios
// only when both `hasMeasured` and `hasReference` are set after construction. A side left false
// prints as "n/a".
struct Row {
    Row(std::string figure_, std::string measured_, Summary m_, std::string reference_, Summary r_)
        : figure(std::move(figure_)), measured(std::move(measured_)), m(m_), reference(std::move(reference_)), r(r_)
    {
    }
    std::string figure;
    std::string measured;
    Summary m;
    std::string reference;
    Summary r;
    bool hasMeasured = false;
    bool hasReference = false;
    // Chooses which Summary field the ratio compares and which cells `cell` prints. For Count the
    // count itself is kept in `wallNs`.
    Unit unit = Unit::Time;
    double ratio = NAN;        // measured / reference (wall time, memory or count)
    double cpuRatio = NAN;     // the same for CPU time
    // `printTable` prints PASS when the ratio is at or below this value and MISS above it. A NaN
    // target leaves the verdict column empty.
    double target = NAN;       // the largest ratio that meets the target; NaN: no target
    std::string note;
};

// Kept in the order of the `addRow` calls and printed in that order.
std::vector<Row> g_rows;
std::vector<std::string> g_notes;
// Any value above zero makes `main` return 1, whatever the figures.
int g_failures = 0;

// Reports a failure twice: at once on stderr, and as a note printed under the table.
void failure(const std::string& text)
{
    ++g_failures;
    std::fprintf(stderr, "hvbench: FAILED: %s\n", text.c_str());
    g_notes.push_back("FAILED: " + text);
}

std::string formatTime(double ns)
{
    char text[32];
    // NaN or a non-positive time prints as "-", so an empty Summary shows a dash rather than "0
    // ns".
    if (std::isnan(ns) || ns <= 0)
        return "-";
    // Example: 2.5e6 ns gives "2.5 ms". Milliseconds are kept up to 1e10 ns, so 9.8 s still prints
    // "9800.0 ms", while 1.5e10 ns gives "15.00 s".
    if (ns < 1e3)
        std::snprintf(text, sizeof text, "%.0f ns", ns);
    else if (ns < 1e6)
        std::snprintf(text, sizeof text, "%.1f us", ns / 1e3);
    else if (ns < 1e10)
        std::snprintf(text, sizeof text, "%.1f ms", ns / 1e6);
    else
        std::snprintf(text, sizeof text, "%.2f s", ns / 1e9);
    return text;
}

std::string formatKb(long kb)
{
    // Zero means no memory figure (perTick and figureTick clear it), so it prints "-". Otherwise
    // 2048 kB gives "2.0 MB".
    if (kb <= 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(kb) / 1024.0);
    return text;
}

// Takes bytes, not kB, and prints zero as "0.0 MB" rather than "-".
std::string formatMb(long long bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

std::string withThousands(long long n)
{
    const std::string digits = std::to_string(n);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit whose count of remaining digits is a multiple of three,
        // except at the start or right after a minus sign. Example: "1234567" gets commas at i=1
        // and i=4, giving "1,234,567". "-123456" skips i=1 because the previous character is '-',
        // giving "-123,456".
        if (i > 0 && (digits.size() - i) % 3 == 0 && digits[i - 1] != '-')
            text.push_back(',');
        text.push_back(digits[i]);
    }
    return text;
}

// ---- Running the measured operations ------------------------------------------------------

std::string g_self;
// The helper "hvbench-launch" next to this executable. `main` checks it is executable;
// `runReference` starts every reference command through it.
std::string g_launcher;
// The folder where `runProcess` and `runShell` keep their output under each tag. The strace file
// and the `.figures` files also go here.
std::string g_logs;
int g_tagNumber = 0;

// The counter makes every tag unique within one run, e.g. "1-forge-install", then
// "2-forge-install".
std::string nextTag(const std::string& name)
{
    return std::to_string(++g_tagNumber) + "-" + name;
}

// Runs "hvbench --one mode args..." and collects its samples (with their labels).
bool runOneProcess(const std::string& mode, const std::vector<std::string>& args, std::vector<Sample>& samples,
                   std::vector<std::string>* labels = nullptr, ProcessResult* process = nullptr)
{
    // The child is this same executable. `main` sees "--one" and runs just that one operation.
    std::vector<std::string> argv = {g_self, "--one", mode};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult result = runProcess(argv, g_logs, nextTag(mode));
    if (process)
        *process = result;
    std::istringstream lines(result.out);
    std::string line;
    bool ok = false;
    std::string failText;
    while (std::getline(lines, line)) {
        // Protocol lines are "sample wall cpu peak base [label]". A line with fewer than four
        // numbers is dropped. The label is optional, up to 63 characters, and stays empty when
        // absent.
        if (line.rfind("sample ", 0) == 0) {
            Sample s;
            char label[64] = "";
            if (std::sscanf(line.c_str(), "sample %lf %lf %ld %ld %63s", &s.wallNs, &s.cpuNs, &s.peakKb, &s.baseKb, label)
                >= 4) {
                samples.push_back(s);
                // A label is pushed only for a kept sample, so `labels[i]` always belongs to
                // `samples[i]`.
                if (labels)
                    labels->push_back(label);
            }
        } else if (line == "ok") {
            ok = true;
        } else if (line.rfind("fail ", 0) == 0) {
            failText = line.substr(5);
        }
    }
    // Success needs both the child's "ok" line and exit code 0. Samples read before a failure stay
    // appended to `samples`, but the false return makes callers mark the figure missing.
    if (!ok || result.exitCode != 0) {
        std::string why = failText;
        // The child's own "fail" text is preferred. Otherwise the signal, or else the exit code,
        // explains the failure.
        if (why.empty())
            why = result.signal ? "killed by signal " + std::to_string(result.signal)
                                : "exit code " + std::to_string(result.exitCode);
        std::string err = result.err;
        // Only the last 600 characters of stderr are kept, since the end usually holds the error.
        if (err.size() > 600)
            err = "..." + err.substr(err.size() - 600);
        failure(mode + ": " + why + (err.empty() ? "" : "\n    stderr: " + err));
        return false;
    }
    return true;
}

// A reference command: each run is prepared by `prepare` (not timed), then `script` runs in
// /bin/sh and is timed from the outside (wall, CPU and peak memory of every process in it).
bool runReference(const std::string& name, const std::string& prepare, const std::string& script, int runs,
                  std::vector<Sample>& samples)
{
    // Each timed run gets its own untimed preparation, so every run starts from the same folder
    // state. A failing preparation ends all remaining runs.
    for (int i = 0; i < runs; ++i) {
        if (!prepare.empty()) {
            const ProcessResult prep = runShell(prepare, g_logs, nextTag(name + "-prepare"));
            if (prep.exitCode != 0) {
                failure(name + ": preparing failed: " + prep.err);
                return false;
            }
        }
        // Started from the small launcher, so that the peak memory is the commands' own.
        const std::string resultFile = g_logs + "/" + nextTag(name) + ".figures";
        // The launcher writes four fields to `resultFile`: wall ns, CPU ns, peak kB and the
        // command's exit code. The launcher's exit code is checked as well.
        const ProcessResult result = runProcess({g_launcher, resultFile, "/bin/sh", "-c", script}, g_logs, nextTag(name));
        Sample s;
        int code = -1;
        FILE* f = std::fopen(resultFile.c_str(), "r");
        const bool read = f && std::fscanf(f, "%lf %lf %ld %d", &s.wallNs, &s.cpuNs, &s.peakKb, &code) == 4;
        if (f)
            std::fclose(f);
        if (result.exitCode != 0 || !read || code != 0) {
            // Shows the command's exit code when the figures file was read, otherwise the
            // launcher's.
            failure(name + ": exit code " + std::to_string(read ? code : result.exitCode) + " " + result.err);
            return false;
        }
        samples.push_back(s);
    }
    return true;
}

// Looks for an executable `name` in each PATH folder. An unset PATH falls back to "/usr/bin:/bin".
bool haveProgram(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/bin:/bin";
    std::istringstream folders(list);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (::access((folder + "/" + name).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// Falls back to stderr when stdout is empty. Text without a newline is returned whole, since
// `find` gives npos.
std::string firstLineOf(const std::string& script)
{
    const ProcessResult result = runShell(script, g_logs, nextTag("version"));
    const std::string text = result.out.empty() ? result.err : result.out;
    return text.substr(0, text.find('\n'));
}

// Time rows compare wall and CPU time, Memory rows compare peak kB, and Count rows compare the
// counts kept in `wallNs`. A reference of zero leaves the ratio NaN. Example: 6 system calls
// against 2 gives 3.00x.
void addRow(Row row)
{
    if (row.hasMeasured && row.hasReference) {
        if (row.unit == Unit::Time && row.r.wallNs > 0) {
            row.ratio = row.m.wallNs / row.r.wallNs;
            if (row.r.cpuNs > 0)
                row.cpuRatio = row.m.cpuNs / row.r.cpuNs;
        }
        else if (row.unit == Unit::Memory && row.r.peakKb > 0)
            row.ratio = static_cast<double>(row.m.peakKb) / static_cast<double>(row.r.peakKb);
        else if (row.unit == Unit::Count && row.r.wallNs > 0)
            row.ratio = row.m.wallNs / row.r.wallNs;
    }
    g_rows.push_back(row);
}

// ---- 1 and 4: the Forge installation ------------------------------------------------------

struct ForgeResult {
    bool ok = false;
    Summary s;
};

// Every run starts from a removed root, so each installation writes into an empty folder. The
// first failing run returns with `ok` false and its samples are discarded.
ForgeResult measureForge(const Options& o, const Inputs& in, const ArchiveInfo& jar, int runs)
{
    ForgeResult result;
    std::vector<Sample> samples;
    const std::string root = o.scratch + "/work/forge-install";
    for (int i = 0; i < runs; ++i) {
        removeTree(root);
        if (!runOneProcess("forge-install", {"--root", root, "--jar", jar.path, "--forge", in.forge.path}, samples))
            return result;
    }
    removeTree(root);
    result.ok = true;
    result.s = summarize(samples);
    return result;
}

// Set only when figure 1 ran. `figureMemory` checks `ok` and measures afresh otherwise, which is
// why `main` calls it after `figureForge`.
ForgeResult g_forgeSmall; // figure 1's runs, used again by figure 4

void figureForge(const Options& o, const Inputs& in, bool infoZip)
{
    std::fprintf(stderr, "hvbench: 1. installforge ...\n");
    const ForgeResult engine = measureForge(o, in, in.jar, o.runs);
    g_forgeSmall = engine;
    const std::string what = "installforge, jar " + formatMb(in.jar.bytes) + "/" + withThousands(in.jar.members)
                             + " + Forge " + withThousands(in.forge.members);

    // The reference Summary stays empty unless Info-ZIP runs below.
    Row pipeline{"1", what, engine.s, "Info-ZIP: unzip x2, cp -a, rm META-INF, zip -r", {}};
    pipeline.hasMeasured = engine.ok;
    // installforge must take at most half the wall time of the Info-ZIP pipeline.
    pipeline.target = 0.5;
    if (infoZip) {
        const std::string work = o.scratch + "/work/infozip";
        const std::string q = shellQuote(work);
        std::vector<Sample> samples;
        // `set -e` makes the first failing step end the script with a nonzero code, which
        // `runReference` counts as a failure.
        const std::string script = "set -e; cd " + q + "; unzip -qq " + shellQuote(in.jar.path) + " -d jar; unzip -qq "
                                   + shellQuote(in.forge.path)
                                   + " -d forge; cp -a forge/. jar/; rm -rf jar/META-INF; cd jar; zip -qr ../new.jar .";
        // The preparation empties and recreates the work folder before every run, outside the
        // timing.
        pipeline.hasReference = runReference("infozip-forge", "rm -rf " + q + " && mkdir -p " + q, script, o.runs, samples);
        pipeline.r = summarize(samples);
        removeTree(work);
    } else {
        pipeline.note = "zip/unzip not installed";
    }
    addRow(pipeline);

    // Shares figure 1's Summary, only set against a different reference.
    Row floor{"1", "installforge (same runs)", engine.s, "floor: zlib deflate of the jar's bytes", {}};
    floor.hasMeasured = engine.ok;
    std::vector<Sample> samples;
    // One child repeats the deflate `o.runs` times and prints one sample per repetition.
    floor.hasReference = runOneProcess("floor-deflate", {"--file", in.jar.path, "--reps", std::to_string(o.runs)}, samples);
    floor.r = summarize(samples);
    addRow(floor);
}

void figureMemory(const Options& o, const Inputs& in)
{
    std::fprintf(stderr, "hvbench: 4. installforge peak memory: the jar, with one large member, with 5x the members ...\n");
    // The run count is clamped to 1..3, because three installs are measured here.
    const int runs = std::max(1, std::min(o.runs, 3));
    // Reuses figure 1's samples when available. Those came from `o.runs` runs, not from the
    // clamped count.
    const ForgeResult small = g_forgeSmall.ok ? g_forgeSmall : measureForge(o, in, in.jar, runs);
    const ForgeResult heavy = measureForge(o, in, in.jarHeavy, runs);
    const ForgeResult large = measureForge(o, in, in.jarLarge, runs);
    // The memory the installation adds to the window's own.
    const auto growth = [](const Summary& s) {
        Summary g = s;
        g.peakKb = std::max(1L, s.peakKb - s.baseKb);
        return g;
    };
    const std::string smallText = "installforge growth, jar " + formatMb(in.jar.bytes) + "/" + withThousands(in.jar.members);

    // Streaming: five times the bytes in one more member must not show.
    Row bytes{"4", "installforge growth, jar " + formatMb(in.jarHeavy.bytes) + "/" + withThousands(in.jarHeavy.members),
              growth(heavy.s), smallText, growth(small.s)};
    bytes.unit = Unit::Memory;
    bytes.hasMeasured = heavy.ok;
    bytes.hasReference = small.ok;
    bytes.target = 1.25;
    // The size shown is the byte difference between the heavy jar and the plain jar.
    bytes.note = "one member of " + formatMb(in.jarHeavy.bytes - in.jar.bytes) + "; peak above the open window ("
                 + formatKb(small.s.baseKb) + ")";
    addRow(bytes);

    // The central directories (of the jar read and of the jar written) are held in memory: this
    // grows with the number of members.
    Row members{"4", "installforge growth, jar x5 " + formatMb(in.jarLarge.bytes) + "/" + withThousands(in.jarLarge.members),
                growth(large.s), smallText, growth(small.s)};
    members.unit = Unit::Memory;
    members.hasMeasured = large.ok;
    members.hasReference = small.ok;
    // Worked example: growth of 30,000 kB against 20,000 kB, with 50,000 against 10,000 members,
    // gives 10,000 * 1024 / 40,000 = 256 bytes per added member. The member check keeps the
    // divisor positive.
    if (large.ok && small.ok && in.jarLarge.members > in.jar.members) {
        const double perMember = static_cast<double>(growth(large.s).peakKb - growth(small.s).peakKb) * 1024.0
                                 / static_cast<double>(in.jarLarge.members - in.jar.members);
        members.note = "per added member: " + std::to_string(static_cast<long>(perMember)) + " bytes";
    }
    addRow(members);
}

// ---- 2: the Hearthvale installation -------------------------------------------------------

void figureHearthvale(const Options& o, const Inputs& in, bool infoZip)
{
    std::fprintf(stderr, "hvbench: 2. installhearthvale ...\n");
    std::vector<Sample> samples;
    const std::string root = o.scratch + "/work/hearthvale-install";
    bool ok = true;
    // Stops at the first failing run. The row still takes whatever samples were gathered, but
    // `hasMeasured` false prints "n/a".
    for (int i = 0; ok && i < o.runs; ++i) {
        removeTree(root);
        ok = runOneProcess("hearthvale-install",
                           {"--root", root, "--jar", in.jar.path, "--archive", in.hearthvale.path, "--expect-files",
                            std::to_string(in.hearthvaleModFiles)},
                           samples);
    }
    removeTree(root);
    Row row{"2",
            "installhearthvale, " + withThousands(in.hearthvaleModFiles) + " files " + formatMb(in.hearthvaleModBytes)
                + " + custom + zip",
            summarize(samples), "unzip of \"Put in mods folder\"", {}};
    row.hasMeasured = ok;
    row.target = 1.2;
    if (infoZip) {
        const std::string work = o.scratch + "/work/unzip-mods";
        const std::string q = shellQuote(work);
        std::vector<Sample> refs;
        // The wildcard is shell-quoted, so it reaches unzip unexpanded and unzip matches it
        // against the member names.
        const std::string subtree = std::string(hearthvaleTop()) + "/Put in mods folder/*";
        row.hasReference = runReference("unzip-mods", "rm -rf " + q + " && mkdir -p " + q,
                                        "unzip -qq " + shellQuote(in.hearthvale.path) + " " + shellQuote(subtree) + " -d " + q,
                                        o.runs, refs);
        row.r = summarize(refs);
        removeTree(work);
    } else {
        row.note = "unzip not installed";
    }
    addRow(row);
}

// ---- 3: the archive searches and the tick -------------------------------------------------

void figureSearch(const Options& o, const Inputs& in)
{
    std::fprintf(stderr, "hvbench: 3. archive searches ...\n");
    struct PerSet {
        Summary forge, hearthvale, floor;
        bool forgeOk = false, hearthvaleOk = false, floorOk = false;
    };
    // Three separate child processes per download set. Each repeats its search `o.runs` times and
    // reports one sample per repetition.
    const auto measure = [&](const DownloadSet& set) {
        PerSet p;
        const std::string reps = std::to_string(o.runs);
        std::vector<Sample> a, b, c;
        p.forgeOk = runOneProcess("search", {"--root", set.root, "--which", "forge", "--reps", reps}, a);
        p.hearthvaleOk = runOneProcess("search", {"--root", set.root, "--which", "hearthvale", "--reps", reps}, b);
        p.floorOk = runOneProcess("floor-search", {"--root", set.root, "--reps", reps}, c);
        p.forge = summarize(a);
        p.hearthvale = summarize(b);
        p.floor = summarize(c);
        return p;
    };
    const PerSet small = measure(in.downloadsSmall);
    const PerSet large = measure(in.downloadsLarge);
    const std::string smallItems = withThousands(in.downloadsSmall.items) + " items";
    const std::string largeItems = withThousands(in.downloadsLarge.items) + " items";
    const std::string floorName = "floor: open + read last 64 KiB, ";

    // All four rows of one set are compared with that set's same floor measurement.
    const auto vsFloor = [&](const char* name, const PerSet& p, const Summary& s, bool ok, const std::string& items) {
        Row row{"3", std::string(name) + ", " + items, s, floorName + items, p.floor};
        row.hasMeasured = ok;
        row.hasReference = p.floorOk;
        row.target = 2.0;
        addRow(row);
    };
    vsFloor("Checkforgearchive", small, small.forge, small.forgeOk, smallItems);
    vsFloor("Checkforgearchive", large, large.forge, large.forgeOk, largeItems);
    vsFloor("Checkhearthvalearchive", small, small.hearthvale, small.hearthvaleOk, smallItems);
    vsFloor("Checkhearthvalearchive", large, large.hearthvale, large.hearthvaleOk, largeItems);

    // Example: 10,000 items against 1,000 gives a scale of 10. The target becomes 25 * 10 / 20 =
    // 12.5x, i.e. 1.25 times linear growth.
    const double scale = static_cast<double>(in.downloadsLarge.items) / in.downloadsSmall.items;
    const auto linear = [&](const char* name, const Summary& big, bool bigOk, const Summary& little, bool littleOk) {
        Row row{"3", std::string(name) + ", " + largeItems, big, std::string(name) + ", " + smallItems, little};
        row.hasMeasured = bigOk;
        row.hasReference = littleOk;
        row.target = 25.0 * scale / 20.0;
        // The note truncates the scale to an integer, so 10.7 prints as "10x".
        row.note = "linear would be " + std::to_string(static_cast<int>(scale)) + "x";
        addRow(row);
    };
    linear("Checkforgearchive", large.forge, large.forgeOk, small.forge, small.forgeOk);
    linear("Checkhearthvalearchive", large.hearthvale, large.hearthvaleOk, small.hearthvale, small.hearthvaleOk);

    // The same searches again with nothing changed: what the listings and the verdicts kept
    // by the first call leave to do, against listing the folders and one stat per item.
    {
        const std::string reps = std::to_string(o.runs);
        const DownloadSet& set = in.downloadsLarge;
        std::vector<Sample> forge, hearthvale, floor;
        // "search-again" repeats the search in the process that already ran it once. So the
        // samples show what the kept listings and verdicts leave to do.
        const bool forgeOk = runOneProcess("search-again", {"--root", set.root, "--which", "forge", "--reps", reps}, forge);
        const bool hearthvaleOk =
            runOneProcess("search-again", {"--root", set.root, "--which", "hearthvale", "--reps", reps}, hearthvale);
        const bool floorOk = runOneProcess("floor-list-stat", {"--root", set.root, "--reps", reps}, floor);
        const std::string floorText = "floor: list + one stat per item, " + largeItems;
        const auto again = [&](const char* name, const std::vector<Sample>& samples, bool ok) {
            Row row{"3", std::string(name) + " again, " + largeItems + ", nothing changed", summarize(samples), floorText,
                    summarize(floor)};
            row.hasMeasured = ok;
            row.hasReference = floorOk;
            row.target = 2.0;
            addRow(row);
        };
        again("Checkforgearchive", forge, forgeOk);
        again("Checkhearthvalearchive", hearthvale, hearthvaleOk);
    }

    // The floor per item, for the notes.
    char text[200];
    // Per-item times are each wall median divided by its set's item count. A failed search has a
    // NaN or zero median, which prints "-".
    std::snprintf(text, sizeof text,
                  "per item: Checkforgearchive %s / %s, Checkhearthvalearchive %s / %s, floor %s / %s (%s / %s)",
                  formatTime(small.forge.wallNs / in.downloadsSmall.items).c_str(),
                  formatTime(large.forge.wallNs / in.downloadsLarge.items).c_str(),
                  formatTime(small.hearthvale.wallNs / in.downloadsSmall.items).c_str(),
                  formatTime(large.hearthvale.wallNs / in.downloadsLarge.items).c_str(),
                  formatTime(small.floor.wallNs / in.downloadsSmall.items).c_str(),
                  formatTime(large.floor.wallNs / in.downloadsLarge.items).c_str(), smallItems.c_str(), largeItems.c_str());
    g_notes.push_back(text);
}

// ---- 5: a download folder holding a zip of a million members -----------------------------

void figureHuge(const Options& o, const Inputs& in)
{
    std::fprintf(stderr, "hvbench: 5. a zip of %s members in the download folder ...\n",
                 withThousands(in.hugeZip.members).c_str());
    std::vector<Sample> first, floor, withZip, without;
    bool firstOk = true;
    // Each run is a new process, so nothing is listed or judged before the first tick. The loop
    // stops at the first failure.
    for (int i = 0; firstOk && i < o.runs; ++i)
        firstOk = runOneProcess("huge-first", {"--root", in.downloadsHuge.root, "--zip", in.hugeZip.path}, first);
    const bool floorOk =
        runOneProcess("floor-central", {"--file", in.hugeZip.path, "--reps", std::to_string(o.runs)}, floor);
    const std::string zipText = "zip of " + withThousands(in.hugeZip.members) + " members, " + formatMb(in.hugeZip.bytes);

    Row row{"5", "first tick's searches after a " + zipText + " appeared", summarize(first),
            "floor: open it + read its central directory once", summarize(floor)};
    row.hasMeasured = firstOk;
    row.hasReference = floorOk;
    row.target = 2.0;
    row.note = "fresh process: nothing listed or judged before";
    addRow(row);

    Summary added = summarize(first);
    // Same growth measure as in figure 4, floored at 1 kB.
    added.peakKb = std::max(1L, added.peakKb - added.baseKb);
    Summary budget;
    // A fixed budget of 65,536 kB, printed "64.0 MB", with `hasReference` always set.
    budget.peakKb = 64 * 1024;
    Row memory{"5", "peak memory that first tick adds", added, "budget", budget};
    memory.unit = Unit::Memory;
    memory.hasMeasured = firstOk;
    memory.hasReference = true;
    memory.target = 1.0;
    addRow(memory);

    const int batch = o.quick ? 20 : 200;
    // At least three repetitions, each of `batch` ticks, are asked of both children.
    const std::vector<std::string> args = {"--reps", std::to_string(std::max(3, o.runs)), "--batch", std::to_string(batch)};
    std::vector<std::string> a = {"--root", in.downloadsHuge.root, "--zip", in.hugeZip.path};
    std::vector<std::string> b = {"--root", in.downloadsEmpty.root};
    a.insert(a.end(), args.begin(), args.end());
    b.insert(b.end(), args.begin(), args.end());
    const bool withOk = runOneProcess("later-ticks", a, withZip);
    const bool withoutOk = runOneProcess("later-ticks", b, without);
    // Works on a copy. Example: a 4 ms batch of 200 ticks gives 20 us per tick. Memory is cleared
    // so the peak cells show "-".
    const auto perTick = [&](std::vector<Sample> samples) {
        for (Sample& s : samples) {
            s.wallNs /= batch;
            s.cpuNs /= batch;
            s.peakKb = s.baseKb = 0;
        }
        return summarize(samples);
    };
    Row later{"5", "a later tick, with the zip", perTick(withZip), "a later tick, without the zip", perTick(without)};
    later.hasMeasured = withOk;
    later.hasReference = withoutOk;
    later.target = 1.25;
    later.note = "TMFileAutoDetect_Action, batches of " + std::to_string(batch);
    addRow(later);
}

// The system calls of one tick, from a trace of a tick-trace run: those between the marks.
bool traceTick(const Options& o, const Inputs& in, int& calls, std::string& names)
{
    const std::string trace = g_logs + "/tick.strace";
    // `-f` follows every thread and child, so each trace line starts with its pid. `-o` sends the
    // trace to the file rather than the child's stderr.
    ProcessResult result = runProcess({"strace", "-f", "-qq", "-o", trace, g_self, "--one", "tick-trace", "--root",
                                       in.downloadsLarge.root, "--forge", in.forge.path, "--archive", in.hearthvale.path},
                                      g_logs, nextTag("tick-trace"));
    (void)o;
    // Needs exit code 0 and an "ok" anywhere in the child's stdout.
    if (result.exitCode != 0 || result.out.find("ok") == std::string::npos)
        return false;
    FILE* f = std::fopen(trace.c_str(), "r");
    if (!f)
        return false;
    char buffer[4096];
    std::string pid;
    bool inside = false;
    calls = 0;
    std::vector<std::pair<std::string, int>> counts;
    while (std::fgets(buffer, sizeof buffer, f)) {
        const std::string line = buffer;
        const size_t space = line.find(' ');
        const std::string linePid = line.substr(0, space);
        // The first line naming the begin marker fixes the pid to follow and starts counting. The
        // marker's own call is not counted.
        if (line.find("/hvbench-tick-begin") != std::string::npos) {
            pid = linePid;
            inside = true;
            continue;
        }
        // Lines of other pids (threads, children) are ignored, as is everything before the begin
        // marker.
        if (!inside || linePid != pid)
            continue;
        // The end marker's call stops the reading and is not counted.
        if (line.find("/hvbench-tick-end") != std::string::npos)
            break;
        // A "resumed>" line continues a call already counted by its "unfinished" line, so it is
        // skipped to avoid counting it twice.
        if (line.find("resumed>") != std::string::npos)
            continue;
        // Takes the text after the pid, drops leading spaces, and cuts at '('. For example, "1234
        // openat(AT_FDCWD, ..." gives "openat".
        std::string name = line.substr(space + 1);
        name = name.substr(name.find_first_not_of(' '));
        name = name.substr(0, name.find('('));
        ++calls;
        // A linear search over a vector keeps the names in the order first seen.
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == name; });
        if (it == counts.end())
            counts.emplace_back(name, 1);
        else
            ++it->second;
    }
    std::fclose(f);
    names.clear();
    for (const auto& c : counts)
    {
        if (!names.empty())
            names += ", ";
        names += c.first;
        names += " x";
        names += std::to_string(c.second);
    }
    // True whenever the begin marker was found, even if the end marker never appeared.
    return inside;
}

void figureTick(const Options& o, const Inputs& in)
{
    std::fprintf(stderr, "hvbench: 3. tick with both archives known ...\n");
    const int batch = o.quick ? 200 : 2000;
    std::vector<Sample> samples;
    std::vector<std::string> labels;
    const bool ok = runOneProcess("tick",
                                  {"--root", in.downloadsLarge.root, "--forge", in.forge.path, "--archive",
                                   in.hearthvale.path, "--reps", std::to_string(std::max(3, o.runs)), "--batch",
                                   std::to_string(batch)},
                                  samples, &labels);
    std::vector<Sample> tick, searches, exists;
    // Each sample is scaled to one tick and sorted by its label. Any label other than "tick" or
    // "searches" counts as an existence-check sample.
    for (size_t i = 0; i < samples.size(); ++i) {
        Sample s = samples[i];
        s.wallNs /= batch;
        s.cpuNs /= batch;
        s.peakKb = 0;
        s.baseKb = 0;
        (labels[i] == "tick" ? tick : labels[i] == "searches" ? searches : exists).push_back(s);
    }
    const Summary two = summarize(exists);
    const std::string ref = "2 existence checks (FileRef::exists)";
    Row whole{"3", "tick, both known, " + withThousands(in.downloadsLarge.items) + " items", summarize(tick), ref, two};
    // Both sides come from the one child, so one flag serves both.
    whole.hasMeasured = whole.hasReference = ok;
    whole.target = 1.25;
    whole.note = "TMFileAutoDetect_Action";
    addRow(whole);
    Row part{"3", "tick's two searches only", summarize(searches), ref, two};
    part.hasMeasured = part.hasReference = ok;
    part.target = 1.25;
    part.note = "without DisplayStatus";
    addRow(part);

    if (haveProgram("strace")) {
        int calls = 0;
        std::string names;
        if (traceTick(o, in, calls, names)) {
            Row row{"3", "tick: system calls (strace)", {}, "2 existence checks", {}};
            row.unit = Unit::Count;
            // For Count rows `wallNs` holds the count. With the reference fixed at 2 and target
            // 1.0, e.g. 4 calls gives 2.00x and MISS.
            row.m.wallNs = calls;
            row.r.wallNs = 2;
            row.hasMeasured = row.hasReference = true;
            row.target = 1.0;
            row.note = names.empty() ? "none" : names;
            addRow(row);
        } else {
            g_notes.push_back("the system-call trace of a tick could not be taken (strace refused?)");
        }
    }
}

// ---- The table ----------------------------------------------------------------------------

std::string cell(const Row& row, const Summary& s, bool has, int column)
{
    // Column 0 is wall time, 1 is CPU time, 2 is peak memory. A missing side shows "n/a" in the
    // first column only. Count rows fill only column 0 and Memory rows only column 2.
    if (!has)
        return column == 0 ? "n/a" : "";
    if (row.unit == Unit::Count)
        return column == 0 ? std::to_string(static_cast<long>(s.wallNs)) + " calls" : "";
    if (row.unit == Unit::Memory)
        return column == 2 ? formatKb(s.peakKb) : "";
    switch (column) {
    case 0: return formatTime(s.wallNs);
    case 1: return formatTime(s.cpuNs);
    default: return formatKb(s.peakKb);
    }
}

void printTable(const Options& o, const Inputs& in)
{
    // The minimum widths are the lengths of the headers "measured" and "reference".
    size_t wMeasured = 8, wReference = 9;
    for (const Row& row : g_rows) {
        wMeasured = std::max(wMeasured, row.measured.size());
        wReference = std::max(wReference, row.reference.size());
    }
    std::printf("\nHearthvale installer benchmarks (%s, median of %d run%s)\n", o.quick ? "QUICK inputs: no verdicts" : "full inputs",
                o.runs, o.runs == 1 ? "" : "s");
    std::printf("%-3s %-*s %10s %10s %9s | %-*s %10s %10s %9s | %7s %7s %8s  %s\n", "#", static_cast<int>(wMeasured),
                "measured", "wall", "CPU", "peak", static_cast<int>(wReference), "reference", "wall", "CPU", "peak", "ratio",
                "CPU", "target", "result");
    // Each 32 covers the three number columns with the spaces before them, and each 3 a " | "
    // separator. The sum is used for the rule lines.
    const size_t width = 3 + 1 + wMeasured + 32 + 3 + wReference + 32 + 3 + 7 + 8 + 9 + 10;
    std::printf("%s\n", std::string(width, '-').c_str());
    for (const Row& row : g_rows) {
        // The ratio shows "-" when NaN. Rows without a target keep an empty verdict.
        char ratio[32] = "-", cpuRatio[32] = "", target[32] = "", result[16] = "";
        if (!std::isnan(row.ratio))
            std::snprintf(ratio, sizeof ratio, "%.2fx", row.ratio);
        if (!std::isnan(row.cpuRatio))
            std::snprintf(cpuRatio, sizeof cpuRatio, "%.2fx", row.cpuRatio);
        if (!std::isnan(row.target)) {
            std::snprintf(target, sizeof target, "<=%.2fx", row.target);
            // Quick runs never give PASS or MISS, whatever the ratio.
            if (o.quick)
                std::snprintf(result, sizeof result, "(quick)");
            else if (std::isnan(row.ratio))
                std::snprintf(result, sizeof result, "n/a");
            else
                std::snprintf(result, sizeof result, "%s", row.ratio <= row.target ? "PASS" : "MISS");
        }
        std::printf("%-3s %-*s %10s %10s %9s | %-*s %10s %10s %9s | %7s %7s %8s  %s%s%s\n", row.figure.c_str(),
                    static_cast<int>(wMeasured), row.measured.c_str(), cell(row, row.m, row.hasMeasured, 0).c_str(),
                    cell(row, row.m, row.hasMeasured, 1).c_str(), cell(row, row.m, row.hasMeasured, 2).c_str(),
                    static_cast<int>(wReference), row.reference.c_str(), cell(row, row.r, row.hasReference, 0).c_str(),
                    cell(row, row.r, row.hasReference, 1).c_str(), cell(row, row.r, row.hasReference, 2).c_str(), ratio,
                    cpuRatio, target, result, row.note.empty() ? "" : "  ", row.note.c_str());
    }
    std::printf("%s\n", std::string(width, '-').c_str());

    // The machine and the tools.
    long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    std::string model = "unknown";
    // The first "model name" line gives the text after ": ". A line without a colon is taken
    // whole.
    if (FILE* f = std::fopen("/proc/cpuinfo", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "model name", 10) == 0) {
                model = std::strchr(line, ':') ? std::strchr(line, ':') + 2 : line;
                // Strips the trailing newline and spaces left by `fgets`.
                model.erase(model.find_last_not_of("\n ") + 1);
                break;
            }
        }
        std::fclose(f);
    }
    utsname uts {};
    ::uname(&uts);
    std::printf("machine: %ld CPUs, %s, Linux %s; zlib %s, libzip %s\n", cpus, model.c_str(), uts.release, zlibVersion(),
                zip_libzip_version());
    // Both version lines are queried when unzip alone is found.
    if (haveProgram("unzip"))
        std::printf("tools: %s; %s\n", firstLineOf("unzip -v | head -1").c_str(), firstLineOf("zip -v | sed -n 2p").c_str());
    std::printf("inputs: %s\n", in.folder.c_str());
    for (const std::string& note : g_notes)
        std::printf("note: %s\n", note.c_str());
    std::fflush(stdout);
}

bool wanted(const Options& o, const char* part)
{
    return o.only.empty() || o.only.count(part) > 0;
}

// Returns 2, the usage-error exit code that `main` passes on.
int usage()
{
    std::fprintf(stderr, "usage: hvbench [--quick] [--runs N] [--scratch DIR] [--keep] [--only forge,hearthvale,search,tick,memory,huge]\n");
    return 2;
}

} // namespace
} // namespace hvbench

int main(int argc, char** argv)
{
    using namespace hvbench;

    // One measured operation, in a process of its own.
    if (argc >= 3 && std::strcmp(argv[1], "--one") == 0) {
        // Pairs "--key value" from argv[3] on. An argument without the "--" prefix is skipped
        // together with the one after it, and a last unpaired argument is ignored.
        Args args;
        for (int i = 3; i + 1 < argc; i += 2) {
            if (std::strncmp(argv[i], "--", 2) == 0)
                args[argv[i] + 2] = argv[i + 1];
        }
        int qtArgc = 1;
        const int code = runOne(argv[2], args, qtArgc, argv);
        // Flushes every stdio stream by hand, because `_exit` skips the flushing that `exit` does.
        // Otherwise the "sample" and "ok" lines could be lost and the parent would report a
        // failure.
        std::fflush(nullptr);
        ::_exit(code);
    }

    Options o;
    bool runsGiven = false;
    // Any unknown argument, or an option missing its value, ends the program with the usage exit
    // code 2.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            o.quick = true;
        } else if (a == "--keep") {
            o.keep = true;
        } else if (a == "--runs" && i + 1 < argc) {
            // `atoi` turns anything unreadable into 0, so a bad or non-positive count becomes 1.
            o.runs = std::max(1, std::atoi(argv[++i]));
            runsGiven = true;
        } else if (a == "--scratch" && i + 1 < argc) {
            o.scratch = argv[++i];
        } else if (a == "--only" && i + 1 < argc) {
            std::istringstream parts(argv[++i]);
            std::string part;
            while (std::getline(parts, part, ','))
                o.only.insert(part);
        } else {
            return usage();
        }
    }
    // `--quick` drops the runs to one only when `--runs` was not given, in whichever order the two
    // appear.
    if (o.quick && !runsGiven)
        o.runs = 1;

    char self[4096];
    // `readlink` writes no terminating NUL. Reading one byte less leaves room for the one set
    // below.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::fprintf(stderr, "hvbench: cannot find its own program\n");
        return 1;
    }
    self[n] = '\0';
    g_self = self;
    g_launcher = g_self.substr(0, g_self.rfind('/') + 1) + "hvbench-launch";
    if (::access(g_launcher.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "hvbench: %s is missing\n", g_launcher.c_str());
        return 1;
    }

    bool temporaryScratch = false;
    // `mkdtemp` replaces "XXXXXX" in place, so `pattern` holds the created folder's name
    // afterwards.
    if (o.scratch.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/hvbench-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::fprintf(stderr, "hvbench: cannot make a scratch folder\n");
            return 1;
        }
        o.scratch = pattern;
        // The temporary folder is removed at the end unless `--keep` was given.
        temporaryScratch = !o.keep;
    }
    // A relative scratch path becomes absolute, so paths handed to the children and to shell
    // scripts that `cd` into work folders still resolve. If `getcwd` fails, the path stays
    // relative.
    if (o.scratch[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd))
            o.scratch = std::string(cwd) + "/" + o.scratch;
    }
    g_logs = o.scratch + "/logs";
    // Logs are cleared on every start, while the inputs under the same scratch folder are kept for
    // reuse.
    removeTree(g_logs);
    if (!makeFolders(g_logs) || !makeFolders(o.scratch + "/work")) {
        std::fprintf(stderr, "hvbench: cannot use the scratch folder %s\n", o.scratch.c_str());
        return 1;
    }

    Inputs in;
    std::string error;
    // Quick inputs get their own folder, so small and full inputs never mix.
    if (!makeInputs(o.scratch + (o.quick ? "/inputs-quick" : "/inputs"), o.quick, in, error)) {
        std::fprintf(stderr, "hvbench: cannot make the inputs: %s\n", error.c_str());
        return 1;
    }

    const bool infoZip = haveProgram("zip") && haveProgram("unzip");
    if (!infoZip)
        g_notes.push_back("Info-ZIP zip/unzip are not installed: their figures are missing");
    if (wanted(o, "forge"))
        figureForge(o, in, infoZip);
    if (wanted(o, "hearthvale"))
        figureHearthvale(o, in, infoZip);
    if (wanted(o, "search"))
        figureSearch(o, in);
    if (wanted(o, "tick"))
        figureTick(o, in);
    // Runs after the forge figure so it can reuse `g_forgeSmall`. Moving it earlier would repeat
    // those installations.
    if (wanted(o, "memory"))
        figureMemory(o, in);
    if (wanted(o, "huge"))
        figureHuge(o, in);
    printTable(o, in);

    // A temporary scratch folder goes entirely. A given or kept one loses only its work folder,
    // keeping the inputs and logs.
    if (temporaryScratch)
        removeTree(o.scratch);
    else
        removeTree(o.scratch + "/work");
    return g_failures == 0 ? 0 : 1;
}
