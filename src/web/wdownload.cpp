/*
 * Builds and runs the single progress window of a direct download. instance() creates it under the
 * main window, sets its frame in Layout() and its four controls from kControls; download events
 * reach it only through current(). A file-static QPointer holds the open window and closeEvent
 * clears it, so a closed window is never updated or reused. Cancel, Escape and the frame's close
 * all end in stopTransfer, whose flag lets the main window's dd be cancelled at most once.
 */
#include "web/wdownload.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include "mainwindow/wmain.h"
#include "web/directdownload.h"

namespace {

QPointer<WDownload>& openWindow()
{
    // QPointer also turns null by itself when the window is destroyed, so no stale address is
    // handed out.
    static QPointer<WDownload> window;
    return window;
}

enum class Kind { Label, ProgressBar, PushButton };
// Bit flags: a row may combine Bold | Italic.
enum Style : unsigned { Plain = 0, Bold = 1u << 0, Italic = 1u << 1 };

// One row of the control table, in creation order. All are locked to the left and top edges:
// fixed geometry, no layout, so resizing the window neither moves nor stretches them.
struct ControlSettings {
    const char* name;
    Kind kind;
    int left, top, width, height;
    int tab;  // -1: takes no focus
    const char* text;
    unsigned style;
};

// Row order is creation order and tab order; each name must match the string its accessor looks
// up.
const ControlSettings kControls[] = {
    {"STDownloadLegend", Kind::Label, 20, 14, 560, 20, 0, "Downloading", Bold},
    {"PBDownload", Kind::ProgressBar, 20, 46, 560, 20, -1, nullptr, Plain},
    {"PBCancel", Kind::PushButton, 500, 78, 80, 20, 1, "Cancel", Plain},
    {"STProgress", Kind::Label, 20, 78, 370, 20, 2, "", Italic},
};

} // namespace

WDownload::WDownload(QWidget* parent)
    : QWidget(parent, Qt::Sheet)
{
    setObjectName(QStringLiteral("WDownload"));
    // Each close deletes this window, so the next instance() builds a new one.
    setAttribute(Qt::WA_DeleteOnClose, true);
}

WDownload* WDownload::instance()
{
    if (WDownload* window = openWindow())
        return window;
    auto* window = new WDownload(WMain::instance());
    openWindow() = window;
    window->Layout();
    window->CreateControls();
    return window;
}

WDownload* WDownload::current()
{
    return openWindow();
}

void WDownload::Layout()
{
    setWindowTitle(QStringLiteral("Download"));
    // A sheet of the main window: window-modal, so the main window takes no input meanwhile.
    setWindowFlags(Qt::Sheet | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setWindowModality(Qt::WindowModal);
    // 600 by 118 leaves a 20-pixel margin round the controls: the widest ends at 20 + 560 = 580,
    // the lowest at 78 + 20 = 98.
    resize(600, 118);
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);
}

void WDownload::CreateControls()
{
    _CreateControls0();
}

void WDownload::_CreateControls0()
{
    QList<QWidget*> tabOrder;
    for (const ControlSettings& settings : kControls) {
        QWidget* widget = nullptr;
        const QString text = QString::fromUtf8(settings.text ? settings.text : "");
        switch (settings.kind) {
        case Kind::Label: {
            auto* label = new QLabel(text, this);
            // Plain text, so a version string from the server shown in the legend is never read as
            // markup.
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(false);
            label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            label->setTextInteractionFlags(Qt::NoTextInteraction);
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, Qt::black);
            label->setPalette(palette);
            widget = label;
            break;
        }
        case Kind::ProgressBar: {
            auto* bar = new QProgressBar(this);
            // 0 to 100 only until the first progress event sets the maximum from the announced
            // size.
            bar->setRange(0, 100);
            bar->setValue(0);
            widget = bar;
            break;
        }
        case Kind::PushButton: {
            auto* button = new QPushButton(text, this);
            // Neither default nor auto-default, so Return does not press it; Escape does, through
            // keyPressEvent.
            button->setAutoDefault(false);
            button->setDefault(false);
            // The window is the connection's context, so the slot goes with it.
            connect(button, &QPushButton::clicked, this, [this, button] { PBCancel_Action(button); });
            widget = button;
            break;
        }
        }
        // The accessors find controls by this name; a renamed row makes them return null.
        widget->setObjectName(QString::fromLatin1(settings.name));
        QFont font = widget->font();
        font.setBold(settings.style & Bold);
        font.setItalic(settings.style & Italic);
        widget->setFont(font);
        widget->setGeometry(settings.left, settings.top, settings.width, settings.height);
        // PBDownload's -1 keeps it out of the chain; the others are chained in table order, not by
        // their tab values.
        if (settings.tab >= 0) {
            widget->setProperty("tabIndex", settings.tab);
            tabOrder.append(widget);
        }
    }
    for (int i = 1; i < tabOrder.size(); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

QLabel* WDownload::STDownloadLegend() const
{
    return findChild<QLabel*>(QStringLiteral("STDownloadLegend"));
}

QProgressBar* WDownload::PBDownload() const
{
    return findChild<QProgressBar*>(QStringLiteral("PBDownload"));
}

QPushButton* WDownload::PBCancel() const
{
    return findChild<QPushButton*>(QStringLiteral("PBCancel"));
}

QLabel* WDownload::STProgress() const
{
    return findChild<QLabel*>(QStringLiteral("STProgress"));
}

void WDownload::PBCancel_Action(QPushButton*)
{
    // Stops first: the flag it sets keeps closeEvent from cancelling a second time.
    stopTransfer();
    close();
}

void WDownload::closeAfterTransfer()
{
    // Set before close() so closeEvent's stopTransfer does not cancel a download that has already
    // ended.
    m_transferOver = true;
    close();
}

void WDownload::stopTransfer()
{
    if (m_transferOver)
        return;
    m_transferOver = true;
    // With no download on the main window there is nothing to cancel.
    if (DirectDownload* download = WMain::instance()->dd.get())
        download->cancel();
}

void WDownload::keyPressEvent(QKeyEvent* event)
{
    // PBCancel is the window's cancel button: Escape presses it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        PBCancel()->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void WDownload::closeEvent(QCloseEvent* event)
{
    // Closed through the frame while the transfer runs: the same as Cancel.
    stopTransfer();
    // Cleared here rather than at destruction, which comes later, so current() is null at once and
    // late progress events skip this window.
    if (openWindow() == this)
        openWindow().clear();
    event->accept();
}
