// FixtureHome: a fresh temporary folder that stands in for the player's home while a test
// runs. The constructor points HOME, XDG_DATA_HOME, XDG_DATA_DIRS, XDG_CONFIG_HOME and
// TMPDIR into it; the destructor puts the environment back as it was and deletes the folder
// (without following links).
//
// Layout, under root():
//   home/                     HOME
//   home/.local/share/        XDG_DATA_HOME           (applicationData())
//   home/.config/             XDG_CONFIG_HOME, with user-dirs.dirs naming "$HOME/Desktop"
//   home/Desktop/             the desktop folder
//   shared/                   XDG_DATA_DIRS           (sharedApplicationData())
//   tmp/                      TMPDIR                  (temporary())
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "platform/files.h"

namespace testsupport {

class FixtureHome {
public:
    FixtureHome();
    ~FixtureHome();
    FixtureHome(const FixtureHome&) = delete;
    FixtureHome& operator=(const FixtureHome&) = delete;

    platform::FileRef root() const { return m_root; }
    platform::FileRef home() const;
    platform::FileRef desktop() const;
    platform::FileRef dataHome() const;
    platform::FileRef configHome() const;
    platform::FileRef shared() const;
    platform::FileRef tmp() const;

    // A path relative to home() (an absolute path is taken as it is). The helpers below make
    // missing parent folders and fail the current test (ADD_FAILURE) when they cannot work.
    platform::FileRef at(const QString& path) const;
    platform::FileRef writeFile(const QString& path, const QByteArray& bytes = {}) const;
    platform::FileRef makeFolder(const QString& path) const;
    // A symbolic link at `path` whose content is `target`, as given (relative or absolute).
    platform::FileRef makeLink(const QString& path, const QString& target) const;
    platform::FileRef makeFifo(const QString& path) const;

private:
    struct Saved {
        const char* name;
        std::optional<QByteArray> value;
    };
    platform::FileRef m_root;
    std::vector<Saved> m_saved;
};

// Writes `bytes` to the file at `file` (replacing it); false on failure.
bool writeBytes(const platform::FileRef& file, const QByteArray& bytes);
// The whole content of a file; std::nullopt when it cannot be read.
std::optional<QByteArray> readBytes(const platform::FileRef& file);
// Deletes a tree without following links (0 or the first errno).
int removeTree(const platform::FileRef& item);

// Sets (or, with nullopt, unsets) one environment variable for a scope, and puts it back as
// it was when the scope ends.
class EnvScope {
public:
    EnvScope(const char* name, const std::optional<QByteArray>& value);
    ~EnvScope();
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

private:
    const char* m_name;
    std::optional<QByteArray> m_saved;
};

} // namespace testsupport
