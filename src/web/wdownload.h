// WDownload: the progress window of a direct download, shown as a sheet of the main window
// (window-modal: the main window takes no input while it is shown).
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

class WDownload : public QWidget {
    Q_OBJECT
public:
    // The open progress window, or a new one (built, not yet shown) when none is open. There
    // is at most one at a time; it is deleted when it closes.
    static WDownload* instance();
    // The open progress window, or null: the download's events update a window that is
    // there and never bring a closed one back.
    static WDownload* current();

    void Layout();
    void CreateControls();
    void _CreateControls0();

    // Control accessors, looked up by name at every call.
    QLabel* STDownloadLegend() const;
    QProgressBar* PBDownload() const;
    QPushButton* PBCancel() const;
    QLabel* STProgress() const;

    // Cancel: the transfer of the main window's `dd` stops, the window closes.
    void PBCancel_Action(QPushButton* button);

    // Closes the window when the transfer has already ended (completed or failed); closing it
    // any other way (Cancel, Escape, the frame's close button) stops the transfer.
    void closeAfterTransfer();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    explicit WDownload(QWidget* parent);
    void stopTransfer();

    bool m_transferOver = false;
};
