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
#include "mainwindow/spellcheck.h"
#include "platform/text.h"
#include "text/loc.h"

void WMain::DisplayStatus()
{
    namespace text = platform::text;

    // Every tick shows the status. Its texts are made again only when what they are made of
    // has changed; the controls are always set (each setter skips what it already shows).
    StatusState state{minecraftok,
                      forgeok,
                      hearthvaleok,
                      minecraftfolder.nativePath(),
                      forgefile.nativePath(),
                      hearthvalefile.nativePath(),
                      hearthvaleversion,
                      lastestversion};
    if (!m_statusTexts || !(m_statusTexts->state == state)) {
        StatusTexts made{std::move(state), {}, {}, {}, {}, loc::directdownload()};
        made.minecraft = minecraftok ? loc::minecraftfolderfound() + minecraftfolder.absolutePath()
                                     : loc::selectminecraftmanually();
        made.forge = forgeok     ? loc::forgeinstalled()
                     : forgefile ? loc::forgearchivefound() + forgefile.absolutePath()
                                 : loc::selectforgearchive();
        if (!hearthvaleok)
            made.hearthvale = loc::hearthvalenotinstalled();
        else if (text::equals(hearthvaleversion, lastestversion))
            made.hearthvale = loc::hearthvaleuptodate() + hearthvaleversion;
        else if (lastestversion.isEmpty())
            made.hearthvale = loc::hearthvaleversionunknown() + hearthvaleversion;
        else
            made.hearthvale = loc::hearthvaleoutofdate() + hearthvaleversion;
        made.hearthvaleFile = hearthvalefile ? loc::hearthvalearchivefound() + hearthvalefile.absolutePath()
                                             : loc::nohearthvalefound();
        m_statusTexts = std::move(made);
    }
    const StatusTexts& texts = *m_statusTexts;

    // 1. Minecraft panel.
    CVMincraft()->setBackdrop(minecraftok ? pictures::greencheck_small() : pictures::redcross_small());
    STMInecraft()->setText(texts.minecraft);

    // 2. Forge panel.
    CVForge()->setBackdrop(forgeok ? pictures::greencheck_small() : pictures::redcross_small());
    STForge()->setText(texts.forge);

    // 3. Forge Install button.
    PBForgeInstall()->setEnabled(forgefile && minecraftok);

    // 4. Hearthvale panel: the first row that holds decides (the text above follows the same rows).
    if (!hearthvaleok)
        CVHearthvale()->setBackdrop(pictures::redcross_small());
    else if (text::equals(hearthvaleversion, lastestversion))
        CVHearthvale()->setBackdrop(pictures::greencheck_small());
    else
        CVHearthvale()->setBackdrop(pictures::yellowcross_small());
    STHearthvale()->setText(texts.hearthvale);

    // 5. Archive line of the Hearthvale panel.
    STHearthvaleFile()->setText(texts.hearthvaleFile);
    PMFallback()->setEnabled(static_cast<bool>(hearthvalefile));

    // 6. Hearthvale Install button.
    PBHearthvaleInstall()->setEnabled(hearthvalefile && minecraftok && forgeok);

    // 7. Download button: its place in the panel (window left 36, width 127) and caption.
    QPushButton* download = PBHearthvaleDownload();
    const int panelLeft = download->parentWidget() ? download->parentWidget()->geometry().left() : 0;
    const QRect place = download->geometry();
    const QRect wanted(36 - panelLeft, place.top(), 127, place.height());
    if (place != wanted)
        download->setGeometry(wanted);
    download->setText(texts.download);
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

    // The line is marked as the installer's own, which the log's spell checking leaves alone.
    QTextCursor end(log->document());
    end.movePosition(QTextCursor::End);
    QTextCharFormat format = end.charFormat();
    hv::markInstallerText(format);
    end.insertText(text + platform::text::lineEnd(), format);

    QTextCursor restored(log->document());
    restored.setPosition(anchor);
    restored.setPosition(position, QTextCursor::KeepAnchor);
    log->setTextCursor(restored);
    log->verticalScrollBar()->setValue(scroll);
    log->horizontalScrollBar()->setValue(hscroll);
    log->viewport()->repaint();
}
