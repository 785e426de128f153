// WMain: the installer's main window and the owner of the whole installation state.
//
// The operations are declared in the window's documented order; each is defined in the folder
// of the subsystem that owns it (layout.cpp, openclose.cpp, detection.cpp, archives.cpp,
// versions.cpp, status.cpp here; install/ and web/ for the installation engine and the web
// services).
#pragma once

#include <QList>
#include <QPointer>
#include <QSet>
#include <QMainWindow>
#include <QString>
#include <optional>

#include "platform/files.h"
#include "platform/http/httpclient.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTextEdit;
class QTimer;

namespace hv {
class Canvas;
class Rectangle;
}

class DirectDownload;
namespace Module1 {
class InstallationLock;
struct Recovery;
}

class WMain : public QMainWindow {
    Q_OBJECT
public:
    using FileRef = platform::FileRef;
    using Canvas = hv::Canvas;
    using Rectangle = hv::Rectangle;

    // The single main window: built (layout, controls, Event_Open) on the first call.
    static WMain* instance();
    ~WMain() override;

    // ---- Window state, in declaration order -------------------------------------------------
    bool minecraftok = false;
    FileRef minecraftfolder;
    FileRef forgefile;
    bool hearthvaleok = false;
    QString hearthvaleversion;
    FileRef hearthvalefile;
    QString lastestversion;
    platform::http::Owned<DirectDownload> dd;
    bool forgeok = false;
    FileRef formerbestfile;

    // ---- 1. Layout and control creation -----------------------------------------------------
    void Layout();
    void CreateControls();
    void _CreateControls0();
    void _CreateControls1();

    // ---- 2. Control accessors (looked up by name at every call) -----------------------------
    Rectangle* Rectangle4() const;
    QLabel* Label7() const;
    Canvas* Canvas2() const;
    Rectangle* Rectangle1() const;
    Canvas* CVMincraft() const;
    QLabel* Label1() const;
    QLabel* STMInecraft() const;
    QPushButton* PBMInecraftSelect() const;
    Rectangle* Rectangle2() const;
    Canvas* CVForge() const;
    QLabel* STForge() const;
    QPushButton* PBForgeInstall() const;
    QPushButton* PBForgeSelect() const;
    QLabel* Label2() const;
    QPushButton* PBForgeDL() const;
    Rectangle* Rectangle3() const;
    Canvas* CVHearthvale() const;
    QLabel* Label3() const;
    QLabel* STHearthvale() const;
    QPushButton* PBHearthvaleInstall() const;
    QPushButton* PBModLoaderSelect1() const;
    QLabel* STHearthvaleFile() const;
    QCheckBox* CBHearthvaleCustom() const;
    QLabel* STMInecraft1111() const;
    QComboBox* PMFallback() const;
    QPushButton* PBHearthvaleDownload() const;
    QCheckBox* CBOldBlockIds() const;
    QLabel* Label4() const;
    QLabel* STVersionInfo() const;
    QTimer* TMFileAutoDetect() const;
    QTextEdit* EFLog() const;
    Canvas* Canvas1() const;
    QLabel* Label5() const;
    QLabel* Label6() const;

    // ---- 3. Control handlers ----------------------------------------------------------------
    bool Canvas2_MouseDown(Canvas* canvas, qint32 x, qint32 y);
    void PBMInecraftSelect_Action(QPushButton* button);
    void PBForgeInstall_Action(QPushButton* button);
    void PBForgeSelect_Action(QPushButton* button);
    void PBForgeDL_Action(QPushButton* button);
    void PBHearthvaleInstall_Action(QPushButton* button);
    void PBModLoaderSelect1_Action(QPushButton* button);
    void PBHearthvaleDownload_Action(QPushButton* button);
    void TMFileAutoDetect_Action(QTimer* timer);
    bool Canvas1_MouseDown(Canvas* canvas, qint32 x, qint32 y);

    // ---- 4. Window events -------------------------------------------------------------------
    void Event_Open();
    void Event_Close();

    // ---- 5. Methods -------------------------------------------------------------------------
    void Checkstatus();
    void Checkminecraft();
    void DisplayStatus();
    void Checkforge();
    bool isfileinarchive(const FileRef& file, const QString& name);
    void installforge();
    void Checkhearthvale();
    bool isfilehearthvalearchive(const FileRef& file);
    void loadlanguages();
    void installhearthvale();
    void Checkhearthvalearchive();
    void Checkforgearchive();
    void Setlanguages();
    void logaction(const QString& text);
    bool isminecraftfolder(const FileRef& folder);
    void Showhearthvalesite();
    QList<FileRef> getdownloadlocations();
    void Uploadactionresult(const QString& action, const QString& result, const QString& errormsg);
    qint32 Calculateversionasint(const QString& version);
    void directdownload();
    bool isfileoldhearthvalearchive(const FileRef& file);
    void SetOldBlockIds();
    void mergefolders(const FileRef& destination, const FileRef& source);
    // Logs what the next start did with interrupted installations: the lines of one it finished,
    // and once per start each staging folder it could neither complete nor undo.
    void logrecovery(const Module1::Recovery& recovery);

    // Tests only: drops the single window so that the next instance() builds a new one.
    static void destroyInstanceForTests();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    WMain();
    template <class T>
    T* control(const char* name, int slot) const;
    mutable QList<QPointer<QObject>> m_controlCache; // by the accessor's slot

    // The texts DisplayStatus last made, and the state it made them from.
    struct StatusState {
        bool minecraftok, forgeok, hearthvaleok;
        QByteArray minecraftfolder, forgefile, hearthvalefile;
        QString hearthvaleversion, lastestversion;
        bool operator==(const StatusState&) const = default;
    };
    struct StatusTexts {
        StatusState state;
        QString minecraft, forge, hearthvale, hearthvaleFile, download;
    };
    std::optional<StatusTexts> m_statusTexts;
    // The staging folders whose interrupted installation this start has logged as not completed.
    QSet<QByteArray> m_unresolvedLogged;
    // The lock of the installation that has just done its work, while the status check that
    // closes it runs: that check finishes or undoes what earlier runs left under this lock.
    Module1::InstallationLock* m_closingLock = nullptr;
    void checkstatusUnder(Module1::InstallationLock& lock);
};
