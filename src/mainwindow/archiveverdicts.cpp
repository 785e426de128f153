#include "mainwindow/archiveverdicts.h"

#include <QHash>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <utility>
#include <vector>

#include "platform/filestamp.h"
#include "platform/zip/firstlook.h"
#include "platform/zip/ziparchive.h"
#include "platform/zip/zipfolderitem.h"

namespace archivefiles {

namespace {

using platform::zip::Look;

// Enough for the download folders of a search (a verdict per item) several times over; the
// files met longest ago go first.
constexpr int kMaxFiles = 65536;

long g_judgements = 0;

// What the searches ask of every file they judge: answered together from one look.
const QStringList& usualRootNames()
{
    static const QStringList names {QStringLiteral("mod_MinecraftForge.class")};
    return names;
}

const QStringList& usualFirstItemNames()
{
    static const QStringList names {QStringLiteral("Put in mods folder"), QStringLiteral("Put in minecraft folder")};
    return names;
}

struct Version {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime {};
    timespec ctime {};

    static Version of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }
    bool operator==(const Version& o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec
            && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

using Answers = std::vector<std::pair<QString, bool>>; // name asked, exactly -> answer

struct Verdicts {
    Version version;
    Answers root;
    Answers firstItem;
    std::list<QByteArray>::iterator place; // in Cache::m_order
};

const bool* find(const Answers& answers, const QString& name)
{
    for (const auto& [asked, answer] : answers) {
        if (asked == name)
            return &answer;
    }
    return nullptr;
}

class Cache {
public:
    bool holds(const platform::FileRef& file, Question question, const QString& name)
    {
        const QByteArray path = file.nativePath();
        const auto it = m_files.find(path);
        if (it == m_files.end())
            return judge(file, question, name); // nothing kept: the look opens it at once
        // A stat of the path is enough to reuse a verdict: the version it names is the one that
        // was read through a descriptor when it was judged (links are followed by both), and a
        // verdict is only kept when any later change would show in the stamps.
        struct stat st;
        if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        if (it->version == Version::of(st)) {
            if (const bool* answer = find(question == Question::RootHolds ? it->root : it->firstItem, name)) {
                m_order.splice(m_order.begin(), m_order, it->place);
                return *answer;
            }
        }
        return judge(file, question, name);
    }

    void clear()
    {
        m_files.clear();
        m_order.clear();
    }

private:
    bool judge(const platform::FileRef& file, Question question, const QString& name)
    {
        const QByteArray path = file.nativePath();
        QStringList rootNames = usualRootNames();
        QStringList firstItemNames = usualFirstItemNames();
        QStringList& asked = question == Question::RootHolds ? rootNames : firstItemNames;
        qsizetype index = asked.indexOf(name);
        if (index < 0) {
            asked.append(name);
            index = asked.size() - 1;
        }

        // Opened without waiting (a pipe put in place meanwhile must not block) and judged by
        // what was opened.
        const timespec now = platform::coarseNow();
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return false;
        }
        ++g_judgements;
        const platform::zip::FirstLookAnswers look = platform::zip::firstLook(fd, st.st_size, {rootNames, firstItemNames});
        ::close(fd);

        std::vector<bool> rootAnswers(size_t(rootNames.size()), false);
        std::vector<bool> firstItemAnswers(size_t(firstItemNames.size()), false);
        bool keep = !platform::isRacyStamp(st.st_mtim, st.st_ctim, now);
        const auto maybe = [](Look l) { return l == Look::Maybe; };
        if (std::any_of(look.root.begin(), look.root.end(), maybe)
            || std::any_of(look.firstItem.begin(), look.firstItem.end(), maybe)) {
            // Settled by opening the archive, as before; it opens the path again, so the answer
            // is only kept when the path still names the version that was looked at.
            openAndAsk(file, rootNames, firstItemNames, rootAnswers, firstItemAnswers);
            struct stat after;
            keep = keep && ::stat(path.constData(), &after) == 0 && Version::of(after) == Version::of(st);
        }
        const bool answer = (question == Question::RootHolds ? rootAnswers : firstItemAnswers)[size_t(index)];
        if (keep)
            store(path, Version::of(st), rootNames, rootAnswers, firstItemNames, firstItemAnswers);
        return answer;
    }

    void store(const QByteArray& path, const Version& version, const QStringList& rootNames,
               const std::vector<bool>& rootAnswers, const QStringList& firstItemNames,
               const std::vector<bool>& firstItemAnswers)
    {
        auto it = m_files.find(path);
        if (it == m_files.end()) {
            m_order.push_front(path);
            it = m_files.insert(path, Verdicts {version, {}, {}, m_order.begin()});
        } else {
            m_order.splice(m_order.begin(), m_order, it->place);
            if (!(it->version == version)) {
                it->version = version;
                it->root.clear();
                it->firstItem.clear();
            }
        }
        const auto merge = [](Answers& answers, const QStringList& names, const std::vector<bool>& values) {
            for (qsizetype i = 0; i < names.size(); ++i) {
                if (!find(answers, names.at(i)))
                    answers.emplace_back(names.at(i), values[size_t(i)]);
            }
        };
        merge(it->root, rootNames, rootAnswers);
        merge(it->firstItem, firstItemNames, firstItemAnswers);
        while (m_files.size() > kMaxFiles) {
            m_files.remove(m_order.back());
            m_order.pop_back();
        }
    }

    QHash<QByteArray, Verdicts> m_files;
    std::list<QByteArray> m_order; // most recently used first
};

Cache& cache()
{
    static Cache instance;
    return instance;
}

} // namespace

void openAndAsk(const platform::FileRef& file, const QStringList& rootNames, const QStringList& firstItemNames,
                std::vector<bool>& rootAnswers, std::vector<bool>& firstItemAnswers)
{
    rootAnswers.assign(size_t(rootNames.size()), false);
    firstItemAnswers.assign(size_t(firstItemNames.size()), false);
    platform::zip::ZipArchive archive;
    if (!archive.open(file))
        return;
    if (platform::zip::ZipFolderItem* root = archive.root()) {
        for (qsizetype i = 0; i < rootNames.size(); ++i)
            rootAnswers[size_t(i)] = root->hasChild(rootNames.at(i));
        if (platform::zip::ZipFolderItem* first = root->item(0)) {
            for (qsizetype i = 0; i < firstItemNames.size(); ++i)
                firstItemAnswers[size_t(i)] = first->hasChild(firstItemNames.at(i));
        }
    }
    archive.close();
}

bool holds(const platform::FileRef& file, Question question, const QString& name)
{
    if (!file)
        return false;
    return cache().holds(file, question, name);
}

void clearVerdicts()
{
    cache().clear();
}

long judgements()
{
    return g_judgements;
}

} // namespace archivefiles
