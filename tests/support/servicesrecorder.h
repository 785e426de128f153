// ServicesRecorder: records the URLs opened in the browser and the lines written to the
// system log and the debug log instead of letting them leave the process. Installed for the
// recorder's lifetime; the destructor restores the real browser and logs.
#pragma once

#include <QStringList>
#include <utility>
#include <vector>

namespace testsupport {

class ServicesRecorder {
public:
    ServicesRecorder();
    ~ServicesRecorder();
    ServicesRecorder(const ServicesRecorder&) = delete;
    ServicesRecorder& operator=(const ServicesRecorder&) = delete;

    QStringList urls;                                  // openUrl, in order
    std::vector<std::pair<int, QString>> systemLines;  // systemLog (level, line)
    QStringList debugLines;                            // debugLog
};

} // namespace testsupport
