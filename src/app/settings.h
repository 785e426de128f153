// The settings fixed when the installer is built, and the installer's own version.
#pragma once

#include <QString>

namespace settings {

// The project web server: scheme and host (and port), no trailing slash.
QString siteurl();
// Tests point the installer at a loopback server; an empty text restores the built value.
void setSiteurl(const QString& url);

QString forgeurl();
QString donationurl();
QString donationbuttonid();

// The installer's version.
QString installerversion();

} // namespace settings
