/*
 * Routes the browser and log handlers into this object's lists; the lambdas capture this, so the
 * destructor clears both handlers before the lists go away.
 */
#include "servicesrecorder.h"

#include "platform/services.h"

namespace testsupport {

ServicesRecorder::ServicesRecorder()
{
    platform::setOpenUrlHandler([this](const QString& url) { urls << url; });
    platform::setLogHandlers(
        [this](int level, const QString& line) { systemLines.emplace_back(level, line); },
        [this](const QString& line) { debugLines << line; });
}

ServicesRecorder::~ServicesRecorder()
{
    platform::setOpenUrlHandler({});
    platform::setLogHandlers({}, {});
}

} // namespace testsupport
