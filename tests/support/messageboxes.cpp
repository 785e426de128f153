/*
 * Helpers for tests that drive real QMessageBox dialogs: a polling timer hands the first modal
 * message box to a callback, lookups find the box's buttons and labels, and heightInLabelLike
 * measures text in an unshown label copied from one of them.
 */
#include "messageboxes.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

namespace testsupport {

void whenMessageBoxShows(std::function<void(QMessageBox*)> act)
{
    // Parentless timer polling every 10 ms until a message box is the active modal widget; it
    // keeps polling until one shows, so it can be started before the call that shows the box and
    // blocks.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Stopped before act runs, so act, which may close the box, runs only once.
            timer->stop();
            timer->deleteLater();
            act(box);
        }
    });
    timer->start();
}

QPushButton* buttonWithText(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text)
            return qobject_cast<QPushButton*>(button);
    }
    return nullptr;
}

QLabel* boxLabel(QMessageBox* box, const char* name)
{
    return box->findChild<QLabel*>(QLatin1String(name));
}

QString linesOfOneLetter(int count)
{
    // A count of 3 gives "x\nx\nx"; a count of 0 gives an empty string.
    return QStringList(count, QStringLiteral("x")).join(u'\n');
}

int heightInLabelLike(const QLabel& label, const QString& text, int width)
{
    QLabel like;
    like.setFont(label.font());
    like.setTextFormat(label.textFormat());
    like.setWordWrap(label.wordWrap());
    like.setAlignment(label.alignment());
    like.setMargin(label.margin());
    like.setIndent(label.indent());
    like.setContentsMargins(label.contentsMargins());
    like.setTextInteractionFlags(label.textInteractionFlags());
    like.setText(text);
    return like.heightForWidth(width);
}

} // namespace testsupport
