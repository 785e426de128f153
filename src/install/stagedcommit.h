// The commit of a Hearthvale installation into mods, and what the next start does with one
// that was cut short.
//
// The new items are unpacked into a hidden staging folder of mods, ".hearthvale-staging-XXXXXX",
// under "new". Once they are all there, the file system is flushed and a record of the commit is
// written into the staging folder: the edits of config-custom.txt that the player chose, the
// staging folders that earlier runs left unresolved (see below), one step per name of mods that
// changes, and an end mark. Only then do the renames begin. Each step
// moves at most two items, so that where they are tells whether the step was taken, and the same
// step can be taken again or undone after a kill:
// - an old item that only goes moves into "old";
// - a new item that only comes moves from "new" into mods, unless the name has been taken
//   meanwhile (then it stays behind);
// - an old item that a new one replaces is exchanged with it in one rename, so the name is never
//   missing. Where the file system cannot exchange, the old item moves into "old" and the new one
//   follows; when the new one cannot follow, the old one comes back, so the step is never half
//   taken (an undo likewise never leaves the name empty).
// After the last rename mods is flushed and the edits are applied, each exactly once: before an
// edit's finished file replaces config-custom.txt, the staging folder notes its number and the
// digest of that file ("edited"), so that a run cut short between two edits, or after the last,
// goes on with the first edit not yet done. Then the unresolved folders are set aside (below),
// the record is removed and the staging folder flushed; the staging folder then goes, with the
// old items in it.
//
// Every rename works relative to the open folders mods, "new" and "old", none of them reached
// through a link, so nothing outside mods can be moved. Items are known by their inode, kind and
// size, in a place where the step can leave them; at the next start an exchanged pair is also
// confirmed by a digest of the old item's tree (names, kinds and file sizes). An item whose inode
// changed (a file system that numbers its files afresh, a copy of mods) is told by where it lies,
// and an old item from the new one that replaced it by that digest.
//
// At the next start, and before each installation, every staging folder of mods is looked at,
// under the locks of the Minecraft folder and of mods (where they cannot be taken at all, it is
// only looked at: nothing is changed, and every recorded commit counts as unresolved):
// - a folder that is a link, not a folder, or another user's is not ours: it is left alone;
// - one without a record ("no such file") never changed mods: it is deleted, as long as it holds
//   nothing but what the installer puts there ("new", "old" and its own files); one that holds
//   anything else was not made by the installer and is left alone;
// - one with a whole record is finished, or undone when it cannot be finished; finishing applies
//   the recorded edits and logs the installation's success line; what cannot be put back stays,
//   and the record is renamed "kept";
// - anything else (a kept folder, a record that is short, malformed or names anything but single
//   names of mods, items that cannot be told apart, a note of the edits that cannot be read, an
//   error other than "no such file") is left as it is, and Hearthvale is not shown as installed
//   until an installation succeeds after it.
//   That installation sets the folder aside (also when it is itself finished by a next start):
//   renamed ".hearthvale-superseded-..." in mods, which needs no access to the folder itself, or,
//   where it cannot be renamed, marked "superseded" inside. From then on it is left alone for
//   good, with what it holds, and stays for the player to remove.
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <sys/types.h>
#include <vector>

#include "install/configedits.h"
#include "platform/files.h"

namespace Module1 {

// The hidden staging folders in mods begin so; nothing else of ours has such a name.
extern const QByteArray kStagingPrefix;
// Whether `name` (as the file system holds it) begins with that prefix, byte for byte: the one
// rule for what the next start looks at, what a record may name and what an archive may bring.
bool isStagingName(const QByteArray& name);

// An item, never following a link. Empty (false) when there is no item.
struct ItemId {
    ino_t ino = 0;
    char kind = 0;     // 'f' file, 'd' folder, 'l' link, 'o' anything else, '?' cannot be read
    qint64 size = 0;   // of a file; 0 for anything else
    QByteArray digest; // of the item's tree, for the items a step exchanges; empty when unknown
    explicit operator bool() const { return kind != 0; }
};

// The item `name` of the folder open as `folder`.
ItemId identify(int folder, const QByteArray& name);

// One name of mods that changes.
struct CommitStep {
    enum class Role { Hearthvale, Custom, OldFile, NewItem };
    QByteArray name;
    ItemId old;   // the item that leaves the name; empty when the name is new
    ItemId fresh; // the item that takes it; empty when the name only goes
    Role role = Role::NewItem;
};

class StagedCommit {
public:
    // Makes a fresh staging folder in mods (open as `mods`, whose path is `modsPath`); null and
    // `error` (an errno) when it cannot be made. The folder is deleted when the object goes,
    // unless what a failed roll-back could not put back is kept in it.
    static std::unique_ptr<StagedCommit> make(int mods, const QByteArray& modsPath, int& error);
    ~StagedCommit();
    StagedCommit(const StagedCommit&) = delete;
    StagedCommit& operator=(const StagedCommit&) = delete;

    QByteArray folder() const { return m_folder; }
    // Where the item `name` is unpacked before the commit.
    QByteArray newPath(const QByteArray& name) const;
    // The unpacked item `name`.
    ItemId unpacked(const QByteArray& name) const;
    // Whether an item `name` has been unpacked (one that cannot be looked at, such as a name too
    // long for the file system, has not).
    bool holds(const QByteArray& name) const;
    std::vector<CommitStep>& steps() { return m_steps; }

    // Flushes what was unpacked and then records the steps and `choices`; from here on the
    // commit is decided. 0 or errno; EMLINK when two steps hold one item that the next start
    // could not tell apart (see sharedNames()).
    // `superseded`: the staging folders that this installation leaves behind it (see supersede()).
    int record(const configedits::Choices& choices, const QList<platform::FileRef>& superseded);
    // Takes `step`, or finds it taken. An old Hearthvale file that cannot go stays (and keeps
    // its name from a new item); a new item whose name has been taken stays behind. 0 or errno.
    int take(const CommitStep& step);
    // After the last step: mods flushed. 0 or errno.
    int flushMods();
    // After the last step: applies the recorded edits of config-custom.txt that are not done
    // yet (see above), in `minecraftFolder`; the log lines they give. Nothing, and no edit
    // made, when a note of the edits is there but cannot be read.
    std::optional<QStringList> applyEdits(const platform::FileRef& minecraftFolder);
    // Once the edits are applied: sets the staging folders that were left unresolved before
    // this installation aside, so that no later start acts on them or counts them.
    void supersede();
    // Then the record removed and the staging folder flushed.
    void close();
    // Once closed: deletes the staging folder now, with the old items in it, rather than when
    // the object goes. 0, or the first error; what could not go stays.
    int deleteNow();
    // After deleteNow(): where the old item `name`, which a step took out of mods, stays in the
    // staging folder; empty when it is gone.
    QString keptOld(const QByteArray& name) const;
    // Undoes every step, the last first. What cannot be put back stays, and so does this
    // folder: its record is kept. True when everything is back.
    bool rollBack();
    // Whether the new item of `step` took its place in mods.
    bool placed(const CommitStep& step) const;

    // The staging folder `name` that an earlier run left in mods, opened as a folder of ours
    // (see above). Null when it is not ours or is gone; `doubt` tells an error other than that.
    static std::unique_ptr<StagedCommit> left(int mods, const QByteArray& modsPath, const QByteArray& name,
                                              bool& doubt);

    // What the folder holds, as the next start reads it.
    enum class State { NoRecord, Recorded, Kept, Superseded, Unreadable };
    // Reads the record (steps and choices) of a folder left behind.
    State readRecord(configedits::Choices& choices);
    // Opens "new" and "old" of a folder left behind; false when either is not a folder of ours.
    bool openParts();
    // Whether every step's items can be told apart.
    bool allLocated() const;
    // Whether the folder holds nothing but what the installer puts into one.
    bool onlyOwnItems() const;
    // Deletes the folder when the object goes.
    void discard() { m_discard = true; }
    // After record() refused with EMLINK: the names of two steps that hold one item.
    const std::pair<QByteArray, QByteArray>& sharedNames() const { return m_shared; }
    // The names of the staging folders that this commit leaves behind it.
    const QList<QByteArray>& superseded() const { return m_superseded; }

private:
    StagedCommit(int mods, const QByteArray& modsPath, const QByteArray& name, int fd);
    enum class Place { None, Mods, New, Old, Unknown };
    struct Where {
        Place old = Place::None;
        Place fresh = Place::None;
        bool known() const { return old != Place::Unknown && fresh != Place::Unknown; }
    };
    Where locate(const CommitStep& step) const;
    int forward(const CommitStep& step);
    int backward(const CommitStep& step);
    int move(Place from, Place to, const QByteArray& name);
    int exchange(const QByteArray& name);
    int folderFd(Place place) const;
    QByteArray shown(Place place, const QByteArray& name) const;
    void keep();
    void noteEdit(int edit, const QByteArray& digest);

    int m_mods = -1; // not owned
    QByteArray m_modsPath, m_name, m_folder;
    int m_fd = -1, m_newFd = -1, m_oldFd = -1;
    bool m_discard = false;
    bool m_confirm = true; // whether identities are confirmed by the trees
    bool m_made = false;   // made by this run (not left by an earlier one)
    QList<QByteArray> m_superseded;
    std::pair<QByteArray, QByteArray> m_shared;
    configedits::Choices m_choices;
    std::vector<CommitStep> m_steps;
};

// What the next start found in mods.
struct Recovery {
    // What finishing an interrupted installation logs: the edits' lines and the success line.
    QStringList log;
    // The staging folders whose installation could not be completed, nor undone: Hearthvale is
    // not shown as installed while any is there.
    QList<platform::FileRef> unresolved;
};

class InstallationLock;

// Finishes or undoes what interrupted installations left in mods (open as `mods`, at
// `modsPath`) of `minecraftFolder`; with `act`, the caller holds the locks of the Minecraft
// folder and of that very open of mods. Without `act` (the locks cannot be taken) nothing is
// changed: every recorded commit counts as unresolved.
Recovery recoverWithLocksHeld(const platform::FileRef& minecraftFolder, int mods, const QByteArray& modsPath,
                              bool act = true);

// Finishes, or undoes, a Hearthvale installation of `minecraftFolder` that was cut short while
// it put its items in place in mods, so that mods holds the whole old or the whole new
// installation. The locks are taken here, or, with `held`, through the lock of an installation
// of this process that has done its own work in mods. Does nothing while another installation
// runs in that folder.
Recovery lockAndRecover(const platform::FileRef& minecraftFolder, InstallationLock* held = nullptr);

// Tests: called with the name of each mark, record or note of a staging folder ("superseded",
// "kept", "commit", "edited") before it is looked up or read; a result other than 0 is taken as
// that errno.
void setReadHookForTests(std::function<int(const QByteArray& name)> hook);

} // namespace Module1
