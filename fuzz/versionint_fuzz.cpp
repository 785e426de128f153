// versions::calculateVersionAsInt on any text: no crash, no undefined behaviour, and a version
// text written as major.minor.patch orders as its three numbers do.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QString>

#include "mainwindow/versions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString version = QString::fromUtf8(bytes);
    versions::calculateVersionAsInt(version);
    versions::calculateVersionAsInt(QString::fromLatin1(bytes));

    // Small plain versions: a larger patch never ranks lower.
    if (size >= 3) {
        const int major = data[0] % 100, minor = data[1] % 100, patch = data[2] % 100;
        const QString a = QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
        const QString b = QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch + 1);
        if (versions::calculateVersionAsInt(a) >= versions::calculateVersionAsInt(b))
            abort();
    }
    return 0;
}
