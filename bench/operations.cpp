#include "operations.h"

#include "inputs.h"
#include "measure.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "app/filetypes.h"
#include "app/settings.h"
#include "mainwindow/archiveverdicts.h"
#include "mainwindow/wmain.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/services.h"

namespace hvbench {
namespace {

using platform::FileRef;

// The dialogs of a run without a player: every confirmation is answered with its action
// button, every message box is kept (an installation that shows one has failed).
class BenchDialogs : public platform::Dialogs {
public:
    QStringList messageBoxes;
    int confirmations = 0;

    void messageBox(const QString& text) override { messageBoxes.append(text); }
    Button messageDialog(const MessageDialog&) override
    {
        ++confirmations;
        return Button::Action;
    }
    FileRef openFile(QWidget*, const platform::FileType&) override { return FileRef(); }
    FileRef selectFolder(QWidget*) override { return FileRef(); }
    void beep() override {}
};

std::string arg(const Args& args, const char* name)
{
    const auto it = args.find(name);
    return it == args.end() ? std::string() : it->second;
}

int intArg(const Args& args, const char* name, int fallback)
{
    const std::string text = arg(args, name);
    return text.empty() ? fallback : std::atoi(text.c_str());
}

void printSample(const Sample& s, const char* label = nullptr)
{
    std::printf("sample %.0f %.0f %ld %ld%s%s\n", s.wallNs, s.cpuNs, s.peakKb, s.baseKb, label ? " " : "",
                label ? label : "");
    std::fflush(stdout);
}

int fail(const std::string& reason)
{
    std::printf("fail %s\n", reason.c_str());
    std::fflush(stdout);
    return 1;
}

int done()
{
    std::printf("ok\n");
    std::fflush(stdout);
    return 0;
}

FileRef fileRef(const std::string& path)
{
    return FileRef::fromNativePath(QByteArray::fromStdString(path));
}

// Points HOME, the XDG folders and TMPDIR into `root` (laid out by makeHomeLayout).
void pointHomeAt(const std::string& root)
{
    ::setenv("HOME", (root + "/home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/home/.local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/home/.config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root + "/shared").c_str(), 1);
    ::setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    // Qt wants a private runtime folder; without one it makes its own and says so.
    const std::string runtime = root + "/runtime";
    ::mkdir(runtime.c_str(), 0700);
    ::chmod(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

// The window of one run: the application, scripted dialogs, quiet logs and a project server
// that refuses at once (nothing listens on port 1 of the loopback).
class Window {
public:
    Window(int& argc, char** argv)
    {
        platform::settleTimeZone(); // as the installer's main() does
        FileTypes::make();
        m_app = std::make_unique<QApplication>(argc, argv);
        platform::Dialogs::install(&dialogs);
        platform::setLogHandlers([](int, const QString&) {}, [](const QString&) {});
        platform::setOpenUrlHandler([](const QString&) {});
        settings::setSiteurl(QStringLiteral("http://127.0.0.1:1"));
        w = WMain::instance();
        if (QTimer* timer = w->TMFileAutoDetect())
            timer->stop();
        // Lets the version request of the open event fail before anything is measured.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }

    // The run ends with _exit: the window and the application are left as they are.
    ~Window()
    {
        platform::Dialogs::install(nullptr);
        (void)m_app.release();
    }

    std::string messages() const { return dialogs.messageBoxes.join(QStringLiteral(" | ")).toStdString(); }

    BenchDialogs dialogs;
    WMain* w = nullptr;

private:
    std::unique_ptr<QApplication> m_app;
};

long filesBelow(const std::string& folder)
{
    static long count;
    count = 0;
    ::nftw(folder.c_str(), [](const char*, const struct stat*, int flag, FTW*) {
        if (flag == FTW_F)
            ++count;
        return 0;
    }, 64, FTW_PHYS);
    return count;
}

bool isFile(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// ---- The installations ------------------------------------------------------------------------

// A home under `root` whose .minecraft/bin holds a copy of the benchmark's jar, with HOME and
// the XDG folders pointed at it.
bool prepareMinecraftHome(const Args& args, const std::string& root, std::string& error)
{
    if (!makeHomeLayout(root, error) || !makeFolders(root + "/home/.minecraft/bin")
        || !copyFile(arg(args, "jar"), root + "/home/.minecraft/bin/minecraft.jar")) {
        error = "cannot lay out " + root + " " + error;
        return false;
    }
    pointHomeAt(root);
    return true;
}

// One installation in a window over a prepared Minecraft home: `choose` picks the archive,
// `install` is the call that is measured, and `check` tells what is wrong afterwards (empty:
// nothing).
int measureInstall(const Args& args, int argc, char** argv, const std::string& name,
                   const std::function<void(WMain*)>& choose, const std::function<void(WMain*)>& install,
                   const std::function<std::string(WMain*, const std::string& root)>& check)
{
    const std::string root = arg(args, "root");
    std::string error;
    if (!prepareMinecraftHome(args, root, error))
        return fail(error);
    Window window(argc, argv);
    WMain* w = window.w;
    if (!w->minecraftok)
        return fail("the window did not find the Minecraft folder");
    choose(w);

    Probe probe;
    probe.start();
    install(w);
    const Sample sample = probe.stop();
    printSample(sample);

    if (!window.dialogs.messageBoxes.isEmpty())
        return fail(name + " showed: " + window.messages());
    error = check(w, root);
    return error.empty() ? done() : fail(error);
}

int forgeInstall(const Args& args, int argc, char** argv)
{
    return measureInstall(
        args, argc, argv, "installforge", [&args](WMain* w) { w->forgefile = fileRef(arg(args, "forge")); },
        [](WMain* w) { w->installforge(); },
        [](WMain* w, const std::string& root) -> std::string {
            const std::string jar = root + "/home/.minecraft/bin/minecraft.jar";
            if (!w->isfileinarchive(fileRef(jar), QStringLiteral("mod_MinecraftForge.class")))
                return "the new minecraft.jar does not hold mod_MinecraftForge.class";
            if (w->isfileinarchive(fileRef(jar), QStringLiteral("META-INF")))
                return "the new minecraft.jar still holds META-INF";
            if (!isFile(root + "/home/.minecraft/bin/minecraft-bck.jar"))
                return "no minecraft-bck.jar";
            return {};
        });
}

int hearthvaleInstall(const Args& args, int argc, char** argv)
{
    return measureInstall(
        args, argc, argv, "installhearthvale",
        [&args](WMain* w) { w->hearthvalefile = fileRef(arg(args, "archive")); },
        [](WMain* w) { w->installhearthvale(); },
        [&args](WMain*, const std::string& root) -> std::string {
            const std::string mods = root + "/home/.minecraft/mods";
            const long expected = std::atol(arg(args, "expect-files").c_str());
            const long found = filesBelow(mods + "/hearthvale");
            if (found != expected)
                return "mods/hearthvale holds " + std::to_string(found) + " files, not " + std::to_string(expected);
            if (!isFile(mods + "/hearthvale-custom/config-custom.txt") || !isFile(mods + "/hearthvale_4.3.2.zip"))
                return "hearthvale-custom or the zip is missing from mods";
            return {};
        });
}

// ---- The searches and the tick ----------------------------------------------------------------

int search(const Args& args, int argc, char** argv, bool again)
{
    pointHomeAt(arg(args, "root"));
    Window window(argc, argv);
    WMain* w = window.w;
    const bool forge = arg(args, "which") == "forge";
    const int reps = intArg(args, "reps", 1);
    // Afresh, each call lists the folders and judges every file anew, as the first search over
    // new downloads does. Again, with nothing changed, the listings and the verdicts kept by a
    // first call that is not timed serve every later one.
    for (int i = again ? -1 : 0; i < reps; ++i) {
        if (!again) {
            platform::clearListingCache();
            archivefiles::clearVerdicts();
        }
        w->forgefile = FileRef();
        w->hearthvalefile = FileRef();
        w->formerbestfile = FileRef();
        Probe probe;
        probe.start();
        if (forge)
            w->Checkforgearchive();
        else
            w->Checkhearthvalearchive();
        const Sample sample = probe.stop();
        if (i >= 0)
            printSample(sample);
        if (w->forgefile || w->hearthvalefile)
            return fail("the search found an archive where there is none");
    }
    return done();
}

// Moves the zip kept beside the home (`--zip`) into its Downloads folder; back with `back`.
bool moveZip(const Args& args, bool back)
{
    const std::string kept = arg(args, "zip");
    const std::string placed = arg(args, "root") + "/home/Downloads/" + kept.substr(kept.rfind('/') + 1);
    return std::rename((back ? placed : kept).c_str(), (back ? kept : placed).c_str()) == 0;
}

// The first tick after a huge zip appeared in a download folder of an open window: both
// searches (the zip is listed and judged anew). Its peak memory is what the search adds.
int hugeFirst(const Args& args, int argc, char** argv)
{
    pointHomeAt(arg(args, "root"));
    Window window(argc, argv);
    WMain* w = window.w;
    // One look at the zip where it is kept, as the floor's first pass, so that neither figure
    // counts the first touch of buffers or the reading of the file into the page cache.
    if (w->isfileinarchive(fileRef(arg(args, "zip")), QStringLiteral("mod_MinecraftForge.class")))
        return fail("the zip holds mod_MinecraftForge.class");
    if (!moveZip(args, false))
        return fail("cannot move the zip into Downloads");
    const long before = archivefiles::judgements();
    Probe probe;
    probe.start();
    w->Checkhearthvalearchive();
    w->Checkforgearchive();
    const Sample sample = probe.stop();
    printSample(sample);
    const long judged = archivefiles::judgements() - before;
    if (!moveZip(args, true))
        return fail("cannot move the zip back");
    if (w->forgefile || w->hearthvalefile)
        return fail("the search found an archive where there is none");
    if (judged != 1)
        return fail("the search judged " + std::to_string(judged) + " files, not the zip alone");
    return done();
}

// Later ticks, timed over batches: with the folders and files as they are (and the zip moved
// in first when `--zip` is given).
int laterTicks(const Args& args, int argc, char** argv)
{
    pointHomeAt(arg(args, "root"));
    Window window(argc, argv);
    WMain* w = window.w;
    const bool withZip = !arg(args, "zip").empty();
    if (withZip && !moveZip(args, false))
        return fail("cannot move the zip into Downloads");
    // The zip's stamps changed with the move; a verdict is kept once they are older than the
    // clock tick of the look.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QTimer* timer = w->TMFileAutoDetect();
    const int reps = intArg(args, "reps", 5);
    const int batch = intArg(args, "batch", 100);
    w->TMFileAutoDetect_Action(timer);
    for (int r = 0; r < reps; ++r) {
        Probe probe;
        probe.start();
        for (int i = 0; i < batch; ++i)
            w->TMFileAutoDetect_Action(timer);
        printSample(probe.stop());
    }
    if (withZip && !moveZip(args, true))
        return fail("cannot move the zip back");
    if (w->forgefile || w->hearthvalefile)
        return fail("the search found an archive where there is none");
    return done();
}

// Marks for a system-call trace: the calls between them are the tick's.
void traceMark(const char* name)
{
    (void)::access(name, F_OK);
}

int tick(const Args& args, int argc, char** argv, bool traced)
{
    pointHomeAt(arg(args, "root"));
    Window window(argc, argv);
    WMain* w = window.w;
    const FileRef forge = fileRef(arg(args, "forge"));
    const FileRef archive = fileRef(arg(args, "archive"));
    w->forgefile = forge;
    w->hearthvalefile = archive;
    w->formerbestfile = archive;
    QTimer* timer = w->TMFileAutoDetect();

    if (traced) {
        w->TMFileAutoDetect_Action(timer); // the first tick loads what the display needs
        traceMark("/hvbench-tick-begin");
        w->TMFileAutoDetect_Action(timer);
        traceMark("/hvbench-tick-end");
        return w->forgefile == forge && w->hearthvalefile == archive ? done() : fail("a tick dropped a known archive");
    }

    const int reps = intArg(args, "reps", 5);
    const int batch = intArg(args, "batch", 1000);
    volatile int sink = 0;
    w->TMFileAutoDetect_Action(timer);
    for (int r = 0; r < reps; ++r) {
        Probe probe;
        probe.start();
        for (int i = 0; i < batch; ++i)
            w->TMFileAutoDetect_Action(timer);
        printSample(probe.stop(), "tick");

        probe.start();
        for (int i = 0; i < batch; ++i) {
            w->Checkhearthvalearchive();
            w->Checkforgearchive();
        }
        printSample(probe.stop(), "searches");

        probe.start();
        for (int i = 0; i < batch; ++i)
            sink = sink + (forge.exists() ? 1 : 0) + (archive.exists() ? 1 : 0);
        printSample(probe.stop(), "exists");
    }
    if (w->forgefile != forge || w->hearthvalefile != archive)
        return fail("a tick dropped a known archive");
    return done();
}

// ---- The floors -------------------------------------------------------------------------------

// The least any walk of the download folders does: list them (each once), and give the path
// of every item to `perItem`. Timed over `reps` passes after one that only warms up.
int floorWalk(const Args& args, const std::function<void(const std::string& path)>& perItem)
{
    const std::string home = arg(args, "root") + "/home";
    const int reps = intArg(args, "reps", 1);
    for (int r = 0; r <= reps; ++r) {
        Probe probe;
        probe.start();
        long items = 0;
        for (const char* sub : {"/Desktop", "/Downloads", "/Documents"}) {
            const std::string folder = home + sub;
            DIR* dir = ::opendir(folder.c_str());
            if (!dir)
                continue;
            std::vector<std::string> names;
            while (dirent* entry = ::readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    names.emplace_back(entry->d_name);
            }
            ::closedir(dir);
            for (const std::string& name : names) {
                ++items;
                perItem(folder + "/" + name);
            }
        }
        const Sample sample = probe.stop();
        if (r > 0)
            printSample(sample);
        if (items == 0)
            return fail("no items in " + home);
    }
    return done();
}

// What any search must do at least: list the folders, open each item and read its last 64 KiB.
int floorSearch(const Args& args)
{
    std::vector<char> buffer(65536);
    return floorWalk(args, [&buffer](const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            const off_t length = std::min<off_t>(st.st_size, 65536);
            (void)!::pread(fd, buffer.data(), static_cast<size_t>(length), st.st_size - length);
        }
        ::close(fd);
    });
}

// What a search that is repeated over unchanged folders cannot avoid: list the folders and
// stat each item once.
int floorListStat(const Args& args)
{
    return floorWalk(args, [](const std::string& path) {
        struct stat st;
        (void)::stat(path.c_str(), &st);
    });
}

// What judging a zip needs at least: open it and read its central directory once (found
// through its end records), in pieces of 1 MiB.
int floorCentral(const Args& args)
{
    const std::string file = arg(args, "file");
    const int reps = intArg(args, "reps", 1);
    std::vector<unsigned char> buffer(1 << 20);
    const auto u32 = [](const unsigned char* p) {
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    };
    const auto u64 = [&](const unsigned char* p) { return std::uint64_t(u32(p)) | std::uint64_t(u32(p + 4)) << 32; };
    for (int r = 0; r <= reps; ++r) {
        Probe probe;
        probe.start();
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0)
            return fail("cannot open " + file);
        const off_t tail = std::min<off_t>(st.st_size, 65557 + 20);
        if (::pread(fd, buffer.data(), size_t(tail), st.st_size - tail) != tail)
            return fail("cannot read " + file);
        // The Zip64 end record, which the locator right before the end record points at.
        const unsigned char* end = buffer.data() + tail - 22;
        if (u32(end) != 0x06054b50 || u32(end - 20) != 0x07064b50)
            return fail(file + " has no Zip64 end records at its end");
        unsigned char end64[56];
        if (::pread(fd, end64, sizeof end64, off_t(u64(end - 20 + 8))) != off_t(sizeof end64))
            return fail("cannot read " + file);
        std::uint64_t left = u64(end64 + 40);
        off_t at = off_t(u64(end64 + 48));
        long long sum = 0;
        while (left > 0) {
            const size_t want = size_t(std::min<std::uint64_t>(left, buffer.size()));
            const ssize_t n = ::pread(fd, buffer.data(), want, at);
            if (n <= 0)
                return fail("cannot read " + file);
            sum += buffer[size_t(n) - 1];
            left -= std::uint64_t(n);
            at += n;
        }
        ::close(fd);
        const Sample sample = probe.stop();
        if (r > 0)
            printSample(sample);
        if (sum < 0)
            return fail("impossible");
    }
    return done();
}

// The least work of any Forge installation: deflating the jar's bytes once.
int floorDeflate(const Args& args)
{
    const std::string file = arg(args, "file");
    const int reps = intArg(args, "reps", 1);
    for (int r = 0; r < reps; ++r) {
        Probe probe;
        probe.start();
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return fail("cannot open " + file);
        z_stream stream {};
        if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK)
            return fail("deflateInit");
        std::vector<unsigned char> in(1 << 18), out(1 << 18);
        long long written = 0;
        int flush = Z_NO_FLUSH;
        while (flush != Z_FINISH) {
            const ssize_t n = ::read(fd, in.data(), in.size());
            if (n < 0)
                return fail("cannot read " + file);
            flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
            stream.next_in = in.data();
            stream.avail_in = static_cast<uInt>(n);
            do {
                stream.next_out = out.data();
                stream.avail_out = static_cast<uInt>(out.size());
                deflate(&stream, flush);
                written += static_cast<long long>(out.size() - stream.avail_out);
            } while (stream.avail_out == 0);
        }
        deflateEnd(&stream);
        ::close(fd);
        printSample(probe.stop());
        if (written <= 0)
            return fail("nothing deflated");
    }
    return done();
}

} // namespace

int runOne(const std::string& mode, const Args& args, int argc, char** argv)
{
    if (mode == "forge-install")
        return forgeInstall(args, argc, argv);
    if (mode == "hearthvale-install")
        return hearthvaleInstall(args, argc, argv);
    if (mode == "search")
        return search(args, argc, argv, false);
    if (mode == "tick")
        return tick(args, argc, argv, false);
    if (mode == "tick-trace")
        return tick(args, argc, argv, true);
    if (mode == "floor-search")
        return floorSearch(args);
    if (mode == "search-again")
        return search(args, argc, argv, true);
    if (mode == "huge-first")
        return hugeFirst(args, argc, argv);
    if (mode == "later-ticks")
        return laterTicks(args, argc, argv);
    if (mode == "floor-list-stat")
        return floorListStat(args);
    if (mode == "floor-central")
        return floorCentral(args);
    if (mode == "floor-deflate")
        return floorDeflate(args);
    return fail("unknown mode " + mode);
}

} // namespace hvbench
