// The two edits of config-custom.txt on any old content: the fallback-language line and the
// block-id block. Byte 0 picks the edits (languages, ids, both), byte 1 the popup row, the rest
// is the old file. The new file must hold what the edit set, and no work file may stay behind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTextEdit>

#include "app/settings.h"
#include "mainwindow/wmain.h"
#include "platform/files.h"
#include "support/scripteddialogs.h"

using platform::FileRef;

namespace {

QByteArray g_root;
WMain* g_window = nullptr;
testsupport::ScriptedDialogs* g_dialogs = nullptr;

const QByteArray kIds = "block_building_id=180\nblock_panel_id=181\nblock_wood_id=182\nblock_earth_id=183\n"
                        "block_stone_id=184\nblock_crops_id=185\nblock_panes_id=186\nitem_range_start=1515\n";

int removeOne(const char* path, const struct stat*, int, struct FTW*)
{
    ::remove(path);
    return 0;
}

QByteArray readAll(const QString& path, bool* exists)
{
    QFile file(path);
    *exists = file.open(QIODevice::ReadOnly);
    return *exists ? file.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    char pattern[] = "/tmp/hv-fuzz-config-XXXXXX";
    if (!::mkdtemp(pattern))
        abort();
    g_root = pattern;
    std::atexit([] { ::nftw(g_root.constData(), removeOne, 16, FTW_DEPTH | FTW_PHYS); });
    // A private home: the window reads and writes its settings there.
    for (const char* sub : {"/home", "/home/.config", "/home/.local/share", "/tmp", "/minecraft/mods/hearthvale-custom"})
        QDir().mkpath(QString::fromUtf8(g_root + sub));
    setenv("HOME", (g_root + "/home").constData(), 1);
    setenv("XDG_CONFIG_HOME", (g_root + "/home/.config").constData(), 1);
    setenv("XDG_DATA_HOME", (g_root + "/home/.local/share").constData(), 1);
    setenv("TMPDIR", (g_root + "/tmp").constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    // Never destroyed: the window outlives every run, and exit() must not tear Qt down under it.
    new QApplication(*argc, *argv);
    g_dialogs = new testsupport::ScriptedDialogs;
    platform::Dialogs::install(g_dialogs);
    // Nothing listens on port 1 of the loopback: the version request fails at once.
    settings::setSiteurl(QStringLiteral("http://127.0.0.1:1"));
    g_window = WMain::instance();
    QDeadlineTimer deadline(300);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    g_window->minecraftfolder = FileRef::fromNativePath(g_root + "/minecraft");
    g_window->minecraftok = true;
    QComboBox* popup = g_window->PMFallback();
    while (popup->count() < 5)
        popup->addItem(QStringLiteral("de"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int edits = data[0] % 3; // 0: languages, 1: ids, 2: both
    const int row = 1 + data[1] % 4;
    const QByteArray before(reinterpret_cast<const char*>(data) + 2, static_cast<qsizetype>(size - 2));

    const QString folder = QString::fromUtf8(g_root + "/minecraft/mods/hearthvale-custom");
    const QString configPath = folder + QStringLiteral("/config-custom.txt");
    {
        QFile file(configPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            abort();
        file.write(before);
    }
    g_window->PMFallback()->setCurrentIndex(row);
    g_window->CBOldBlockIds()->setChecked(true);
    if (edits != 1)
        g_window->Setlanguages();
    if (edits != 0)
        g_window->SetOldBlockIds();
    g_window->EFLog()->clear();

    bool exists = false;
    const QByteArray after = readAll(configPath, &exists);
    if (!exists)
        abort();
    if (QFile::exists(folder + QStringLiteral("/config-custom-new.txt"))) {
        fprintf(stderr, "work file left behind\n");
        abort();
    }
    const QByteArray fallback = row == 1 ? QByteArray("fallback_language=en")
                                : row == 2 ? QByteArray("fallback_language=fr")
                                           : QByteArray("fallback_language=de");
    if (edits != 1 && !after.contains(fallback)) {
        fprintf(stderr, "no fallback line\n");
        abort();
    }
    if (edits != 0 && !after.endsWith(kIds)) {
        fprintf(stderr, "no id block at the end\n");
        abort();
    }
    return 0;
}
