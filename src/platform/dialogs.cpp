#include "platform/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace platform {
namespace {

QString& dialogTitle()
{
    static QString title;
    return title;
}

void applyTitle(QMessageBox& box)
{
    if (!dialogTitle().isEmpty())
        box.setWindowTitle(dialogTitle());
}

class QtDialogs final : public Dialogs {
public:
    void messageBox(const QString& text) override
    {
        QMessageBox box;
        box.setWindowModality(Qt::ApplicationModal);
        applyTitle(box);
        box.setText(text);
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
    }

    Button messageDialog(const MessageDialog& dialog) override
    {
        QMessageBox box(dialog.window);
        box.setWindowModality(dialog.window ? Qt::WindowModal : Qt::ApplicationModal);
        applyTitle(box);
        switch (dialog.icon) {
        case Icon::Note:
            box.setIcon(QMessageBox::Information);
            break;
        case Icon::Caution:
            box.setIcon(QMessageBox::Warning);
            break;
        case Icon::Stop:
            box.setIcon(QMessageBox::Critical);
            break;
        }
        box.setText(dialog.message);
        box.setInformativeText(dialog.explanation);
        QPushButton* action = box.addButton(dialog.actionCaption, QMessageBox::AcceptRole);
        box.setDefaultButton(action);
        QPushButton* cancel = nullptr;
        if (dialog.cancelVisible) {
            cancel = box.addButton(QMessageBox::Cancel);
            if (!dialog.cancelCaption.isEmpty())
                cancel->setText(dialog.cancelCaption);
            box.setEscapeButton(cancel);
        } else {
            box.setEscapeButton(action);
        }
        box.exec();
        if (cancel && box.clickedButton() != action)
            return Button::Cancel;
        return Button::Action;
    }

    FileRef openFile(QWidget* parent, const FileType& filter) override
    {
        QStringList patterns;
        for (const QString& extension : filter.extensions)
            patterns << QStringLiteral("*.") + extension;
        QString nameFilter;
        if (!patterns.isEmpty())
            nameFilter = filter.name + QStringLiteral(" (") + patterns.join(QLatin1Char(' '))
                         + QLatin1Char(')');
        const QString chosen = QFileDialog::getOpenFileName(parent, QString(), QString(),
                                                            nameFilter);
        return chosen.isEmpty() ? FileRef() : FileRef::fromPath(chosen);
    }

    FileRef selectFolder(QWidget* parent) override
    {
        const QString chosen = QFileDialog::getExistingDirectory(parent, QString(), QString(),
                                                                 QFileDialog::ShowDirsOnly);
        return chosen.isEmpty() ? FileRef() : FileRef::fromPath(chosen);
    }

    void beep() override { QApplication::beep(); }
};

QtDialogs& qtDialogs()
{
    static QtDialogs dialogs;
    return dialogs;
}

Dialogs* installed = nullptr;

} // namespace

void Dialogs::setTitle(const QString& title)
{
    dialogTitle() = title;
}

QString Dialogs::title()
{
    return dialogTitle();
}

Dialogs& Dialogs::current()
{
    return installed ? *installed : qtDialogs();
}

Dialogs* Dialogs::install(Dialogs* dialogs)
{
    Dialogs* previous = installed;
    installed = dialogs;
    return previous;
}

} // namespace platform
