// Version texts as ordered numbers.
#pragma once

#include <QString>

namespace versions {

// The 32-bit number that orders Hearthvale version texts ("4.3.2", "1.2.3b", "2.0.1a2").
qint32 calculateVersionAsInt(const QString& version);

} // namespace versions
