// The status display of the three panels and the action log.
#include "mainwindow/wmain.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>

#include "app/pictures.h"
#include "mainwindow/controls.h"
#include "platform/text.h"
#include "text/loc.h"

void WMain::DisplayStatus()
{
    namespace text = platform::text;

    // 1. Minecraft panel.
    if (minecraftok) {
        CVMincraft()->setBackdrop(pictures::greencheck_small());
        STMInecraft()->setText(loc::minecraftfolderfound() + minecraftfolder.absolutePath());
    } else {
        CVMincraft()->setBackdrop(pictures::redcross_small());
        STMInecraft()->setText(loc::selectminecraftmanually());
    }

    // 2. Forge panel.
    if (forgeok) {
        CVForge()->setBackdrop(pictures::greencheck_small());
        STForge()->setText(loc::forgeinstalled());
    } else if (forgefile) {
        CVForge()->setBackdrop(pictures::redcross_small());
        STForge()->setText(loc::forgearchivefound() + forgefile.absolutePath());
    } else {
        CVForge()->setBackdrop(pictures::redcross_small());
        STForge()->setText(loc::selectforgearchive());
    }

    // 3. Forge Install button.
    PBForgeInstall()->setEnabled(forgefile && minecraftok);

    // 4. Hearthvale panel: the first row that holds decides.
    if (!hearthvaleok) {
        CVHearthvale()->setBackdrop(pictures::redcross_small());
        STHearthvale()->setText(loc::hearthvalenotinstalled());
    } else if (text::equals(hearthvaleversion, lastestversion)) {
        CVHearthvale()->setBackdrop(pictures::greencheck_small());
        STHearthvale()->setText(loc::hearthvaleuptodate() + hearthvaleversion);
    } else if (lastestversion.isEmpty()) {
        CVHearthvale()->setBackdrop(pictures::yellowcross_small());
        STHearthvale()->setText(loc::hearthvaleversionunknown() + hearthvaleversion);
    } else {
        CVHearthvale()->setBackdrop(pictures::yellowcross_small());
        STHearthvale()->setText(loc::hearthvaleoutofdate() + hearthvaleversion);
    }

    // 5. Archive line of the Hearthvale panel.
    if (hearthvalefile) {
        STHearthvaleFile()->setText(loc::hearthvalearchivefound() + hearthvalefile.absolutePath());
        PMFallback()->setEnabled(true);
    } else {
        STHearthvaleFile()->setText(loc::nohearthvalefound());
        PMFallback()->setEnabled(false);
    }

    // 6. Hearthvale Install button.
    PBHearthvaleInstall()->setEnabled(hearthvalefile && minecraftok && forgeok);

    // 7. Download button: its place in the panel (window left 36, width 127) and caption.
    QPushButton* download = PBHearthvaleDownload();
    const int panelLeft = download->parentWidget() ? download->parentWidget()->geometry().left() : 0;
    const QRect place = download->geometry();
    download->setGeometry(36 - panelLeft, place.top(), 127, place.height());
    download->setText(loc::directdownload());
}

void WMain::logaction(const QString& text)
{
    QTextEdit* log = EFLog();
    // The whole text becomes the old text + the line + the line end. The player's insertion
    // point, selection and scroll position stay where they were.
    const QTextCursor playerCursor = log->textCursor();
    const int anchor = playerCursor.anchor();
    const int position = playerCursor.position();
    const int scroll = log->verticalScrollBar()->value();
    const int hscroll = log->horizontalScrollBar()->value();

    QTextCursor end(log->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text + platform::text::lineEnd());

    QTextCursor restored(log->document());
    restored.setPosition(anchor);
    restored.setPosition(position, QTextCursor::KeepAnchor);
    log->setTextCursor(restored);
    log->verticalScrollBar()->setValue(scroll);
    log->horizontalScrollBar()->setValue(hscroll);
    log->viewport()->repaint();
}
