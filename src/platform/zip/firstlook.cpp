#include "platform/zip/firstlook.h"

#include "platform/text.h"
#include "platform/zip/zipbytes.h"

#include <QByteArray>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace platform::zip {

namespace {

constexpr qint64 kEndRecord = 22;
constexpr qint64 kLocator = 20;
constexpr qint64 kEnd64Record = 56;
constexpr qint64 kTailWindow = 65535 + kEndRecord + kLocator; // where libzip looks
constexpr size_t kEntryHead = 46;
// A piece of the central directory; larger than the largest entry (46 + 3 * 65,535 bytes).
constexpr size_t kPiece = 256 * 1024;
constexpr quint16 kUnicodePathField = 0x7075;

using bytes::readAt;
using bytes::u16;
using bytes::u32;
using bytes::u64;

// The buffers of one thread, made once: the tail of the file and one piece of its directory.
unsigned char* tailBuffer()
{
    static thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[kTailWindow]);
    return buffer.get();
}

unsigned char* pieceBuffer()
{
    static thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[kPiece + 8]());
    return buffer.get();
}

unsigned char* nameBuffer()
{
    static thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[65536]);
    return buffer.get();
}

// libzip's guess: UTF-8 when every byte is printable ASCII, tab, CR or LF, or belongs to a
// lead byte followed by its continuation bytes; CP437 otherwise.
bool hasUtf8Shape(const unsigned char* s, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = s[i];
        if ((c > 31 && c < 128) || c == '\r' || c == '\n' || c == '\t')
            continue;
        size_t follow;
        if ((c & 0xE0) == 0xC0)
            follow = 1;
        else if ((c & 0xF0) == 0xE0)
            follow = 2;
        else if ((c & 0xF8) == 0xF0)
            follow = 3;
        else
            return false;
        if (i + follow >= n)
            return false;
        for (size_t j = 1; j <= follow; ++j) {
            if ((s[i + j] & 0xC0) != 0x80)
                return false;
        }
        i += follow;
    }
    return true;
}

// Whether the name begins with the UTF-8 byte-order mark (EF BB BF), which
// QString::fromUtf8 drops at the start of the text it decodes (and only there).
bool beginsWithByteOrderMark(const unsigned char* s, size_t n)
{
    return n >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF;
}

bool isPlainAscii(const unsigned char* s, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (s[i] < 0x20 || s[i] > 0x7E)
            return false;
    }
    return true;
}

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "scanPlain() reads names eight bytes at a time, first byte lowest");

// Whether the name is all printable ASCII, finding its first two "/" on the way; eight
// bytes at a time. Reads up to seven bytes past the name, which the piece buffer has room for.
bool scanPlain(const unsigned char* name, size_t size, const unsigned char*& slash, const unsigned char*& slash2)
{
    constexpr quint64 ones = 0x0101010101010101ULL;
    constexpr quint64 highs = 0x8080808080808080ULL;
    constexpr quint64 lows = 0x7F7F7F7F7F7F7F7FULL;
    for (size_t at = 0; at < size; at += 8) {
        quint64 word;
        std::memcpy(&word, name + at, 8);
        const size_t left = size - at;
        if (left < 8) // the bytes past the name become blanks
            word = (word & (~0ULL >> (64 - 8 * left))) | (0x2020202020202020ULL & (~0ULL << (8 * left)));
        // A byte below 0x20, or above 0x7E (0x7F or any byte with its high bit).
        const quint64 below = (word - ones * 0x20) & ~word & highs;
        const quint64 above = ((word + ones * 0x01) | word) & highs;
        if (below | above)
            return false;
        // Exactly the bytes that are "/".
        const quint64 x = word ^ (ones * '/');
        quint64 hits = ~(((x & lows) + lows) | x | lows);
        while (hits && !slash2) {
            const unsigned char* at8 = name + at + size_t(__builtin_ctzll(hits) / 8);
            (slash ? slash2 : slash) = at8;
            hits &= hits - 1;
        }
    }
    return true;
}

// One path component of a member name, as stored.
struct Component {
    const unsigned char* bytes = nullptr;
    size_t size = 0;
    bool cp437 = false; // the whole name is taken as CP437
    bool plain = false; // the whole name is printable ASCII (the usual case, and the fast one)
};

// A character takes one byte at least, and a plain one exactly one: the sizes that can match.
inline bool mayEqual(const Component& c, const QByteArray& target)
{
    const size_t length = size_t(target.size());
    return c.plain ? c.size == length : c.size >= length;
}

bool asciiLetter(unsigned char a, unsigned char b)
{
    const auto lower = [](unsigned char x) { return x >= 'A' && x <= 'Z' ? x + 32 : x; };
    return lower(a) == lower(b);
}

// Whether the component, decoded as ZipArchive decodes it, equals `target` (printable ASCII)
// with the system's comparison.
bool equalsAscii(const Component& c, const QByteArray& target)
{
    const size_t length = size_t(target.size());
    if (!mayEqual(c, target))
        return false;
    if (c.plain) {
        for (size_t i = 0; i < length; ++i) {
            if (!asciiLetter(c.bytes[i], static_cast<unsigned char>(target[qsizetype(i)])))
                return false;
        }
        return true;
    }
    size_t t = 0;
    for (size_t i = 0; i < c.size; ++t) {
        if (t >= length)
            return false;
        const unsigned char b = c.bytes[i];
        char32_t cp;
        if (b < 0x80) {
            cp = b;
            ++i;
        } else if (c.cp437) {
            return false; // no CP437 character beyond ASCII equals an ASCII one
        } else {
            // hasUtf8Shape() made sure of the lead and continuation bytes.
            const size_t follow = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : 3;
            char32_t v = b & (follow == 1 ? 0x1F : follow == 2 ? 0x0F : 0x07);
            for (size_t j = 1; j <= follow; ++j)
                v = v << 6 | (c.bytes[i + j] & 0x3F);
            const char32_t least = follow == 1 ? 0x80 : follow == 2 ? 0x800 : 0x10000;
            if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
                return false; // decoded as U+FFFD
            cp = v;
            i += 1 + follow;
        }
        const unsigned char want = static_cast<unsigned char>(target.at(qsizetype(t)));
        if (cp < 0x80) {
            if (!asciiLetter(static_cast<unsigned char>(cp), want))
                return false;
            continue;
        }
        char16_t units[2];
        const qsizetype count = QChar::requiresSurrogates(cp) ? 2 : 1;
        if (count == 2) {
            units[0] = QChar::highSurrogate(cp);
            units[1] = QChar::lowSurrogate(cp);
        } else {
            units[0] = char16_t(cp);
        }
        const char16_t wanted = want;
        if (!platform::text::equals(QStringView(units, count), QStringView(&wanted, 1)))
            return false;
    }
    return t == length;
}

// Whether two first components decode to the very same text: 1 yes, 0 no, -1 cannot tell.
int sameText(const Component& a, const Component& b)
{
    if (a.size == b.size && a.cp437 == b.cp437 && std::memcmp(a.bytes, b.bytes, a.size) == 0)
        return 1;
    // Plain ASCII is itself in both encodings.
    if (isPlainAscii(a.bytes, a.size) && isPlainAscii(b.bytes, b.size))
        return a.size == b.size && std::memcmp(a.bytes, b.bytes, a.size) == 0 ? 1 : 0;
    if (!a.cp437 && !b.cp437) {
        const auto text = [](const Component& c) {
            return QString::fromUtf8(reinterpret_cast<const char*>(c.bytes), qsizetype(c.size));
        };
        return text(a) == text(b) ? 1 : 0;
    }
    return -1;
}

class Looker {
public:
    explicit Looker(const FirstLookQuestions& questions)
    {
        for (const QString& name : questions.rootNames)
            m_root.push_back(target(name));
        for (const QString& name : questions.firstItemNames)
            m_firstItem.push_back(target(name));
        m_firstSizes = sizesOf({m_macMetadata});
        for (const Target& t : m_root)
            m_firstSizes |= sizesOf({t.name});
        for (const Target& t : m_firstItem)
            m_secondSizes |= sizesOf({t.name});
    }

    // Whether a member whose name is printable ASCII, with first and second components of
    // these sizes (in bytes, which for such a name are characters), can matter: only a
    // component as long as a target can equal it, and the first member always matters.
    bool mayMatter(size_t firstSize, size_t secondSize) const
    {
        const auto in = [](quint64 sizes, size_t size) { return size >= 63 || (sizes >> size & 1) != 0; };
        return !m_firstKnown || in(m_firstSizes, firstSize) || in(m_secondSizes, secondSize);
    }

    // Every answer "maybe" (or "no" with `no`), whatever was found so far.
    FirstLookAnswers all(bool no) const
    {
        FirstLookAnswers answers;
        answers.root.assign(m_root.size(), no ? Look::No : Look::Maybe);
        answers.firstItem.assign(m_firstItem.size(), no ? Look::No : Look::Maybe);
        return answers;
    }

    FirstLookAnswers answers() const
    {
        FirstLookAnswers answers;
        for (const Target& t : m_root)
            answers.root.push_back(t.found ? Look::Maybe : Look::No);
        for (const Target& t : m_firstItem)
            answers.firstItem.push_back(t.found ? Look::Maybe : Look::No);
        return answers;
    }

    // Whether further members can change no answer.
    bool settled() const
    {
        for (const Target& t : m_root) {
            if (!t.found)
                return false;
        }
        if (m_firstKnown && !m_firstIsFolder)
            return true;
        for (const Target& t : m_firstItem) {
            if (!t.found)
                return false;
        }
        return true;
    }

    // Whether the last member() found something (settled() is worth asking).
    bool foundAny() const { return m_foundAny; }

    // Once the first item is known to be a folder whose stored name is printable ASCII: that
    // name followed by "/" (empty before, or for any other first item). A member stored under
    // it, with no Unicode path among its extra fields, has that very first component whatever its other bytes: the
    // answers about its first component were given by the first member, and only its second
    // component can still matter.
    const QByteArray& firstFolderPrefix() const { return m_firstPrefix; }
    // The fewest bytes a second component needs to equal a name still looked for under the
    // first item (a character takes one byte at least).
    size_t shortestSecondWanted() const
    {
        size_t shortest = std::numeric_limits<size_t>::max();
        for (const Target& t : m_firstItem) {
            if (!t.found)
                shortest = std::min(shortest, size_t(t.name.size()));
        }
        return shortest;
    }

    // One member of the directory: its name as ZipArchive would see it, with its first two
    // "/" (`slash`, `slash2`; null when there are fewer), and its attributes.
    void member(const unsigned char* name, size_t size, const unsigned char* slash, const unsigned char* slash2,
                bool cp437, bool plain, quint16 madeBy, quint32 attributes)
    {
        m_foundAny = !m_firstKnown;
        // The path the tree uses drops a folder's trailing "/".
        const size_t itemSize = size > 0 && name[size - 1] == '/' ? size - 1 : size;
        const Component first{name, slash ? size_t(slash - name) : size, cp437, plain};
        // Hidden: "__MACOSX/" and anything under it (judged on the stored name).
        if (slash && mayEqual(first, m_macMetadata) && equalsAscii(first, m_macMetadata))
            return;

        for (Target& t : m_root) {
            if (!t.found && mayEqual(first, t.name) && equalsAscii(first, t.name))
                t.found = m_foundAny = true;
        }

        const bool inner = slash && size_t(slash - name) < itemSize; // a second component
        if (!m_firstKnown) {
            const quint32 mode = attributes >> 16;
            const bool unixMode = (madeBy >> 8) == 3 && mode != 0;
            const bool folderKind = itemSize != size || (unixMode && (mode & 0170000) == 0040000);
            m_firstKnown = true;
            m_firstIsFolder = inner || folderKind;
            m_firstName = QByteArray(reinterpret_cast<const char*>(first.bytes), qsizetype(first.size));
            m_firstCp437 = cp437;
            if (m_firstIsFolder && plain)
                m_firstPrefix = m_firstName + '/';
        }
        if (!m_firstIsFolder || !inner)
            return;
        const unsigned char* rest = slash + 1;
        const Component second{rest, slash2 ? size_t(slash2 - rest) : itemSize - size_t(rest - name), cp437, plain};
        int same = 2; // not yet asked
        for (Target& t : m_firstItem) {
            if (t.found || !mayEqual(second, t.name) || !equalsAscii(second, t.name))
                continue;
            if (same == 2) {
                const Component firstItem{reinterpret_cast<const unsigned char*>(m_firstName.constData()),
                                          size_t(m_firstName.size()), m_firstCp437, false};
                same = sameText(first, firstItem);
            }
            if (same != 0)
                t.found = m_foundAny = true;
        }
    }

private:
    struct Target {
        QByteArray name; // printable ASCII
        bool found = false;
    };

    // The set of sizes below 63 of the names, as bits; size 63 stands for any longer one.
    static quint64 sizesOf(std::initializer_list<QByteArray> names)
    {
        quint64 bits = 0;
        for (const QByteArray& name : names)
            bits |= quint64(1) << std::min<qsizetype>(name.size(), 63);
        return bits;
    }

    static Target target(const QString& name)
    {
        Target t;
        // A target that is not printable ASCII is not looked for: "maybe".
        for (const QChar c : name) {
            if (c.unicode() < 0x20 || c.unicode() > 0x7E) {
                t.found = true;
                return t;
            }
        }
        t.name = name.toLatin1();
        return t;
    }

    std::vector<Target> m_root;
    std::vector<Target> m_firstItem;
    const QByteArray m_macMetadata = QByteArrayLiteral("__MACOSX");
    bool m_firstKnown = false;
    bool m_firstIsFolder = false;
    QByteArray m_firstName;
    QByteArray m_firstPrefix;
    bool m_firstCp437 = false;
    bool m_foundAny = false;
    quint64 m_firstSizes = 0;
    quint64 m_secondSizes = 0;
};

// The central directory, handed out entry by entry from pieces read in turn.
class Directory {
public:
    Directory(int fd, qint64 offset, qint64 size)
        : m_fd(fd), m_buffer(pieceBuffer()), m_next(offset), m_end(offset + size)
    {
    }

    bool atEnd() const { return m_at == m_have && m_next == m_end; }

    // Makes `n` bytes from the current place available at data(); false when the directory
    // ends before them or a read fails.
    bool need(size_t n)
    {
        if (m_have - m_at >= n)
            return true;
        if (n > kPiece)
            return false;
        unsigned char* buffer = m_buffer;
        std::memmove(buffer, buffer + m_at, m_have - m_at);
        m_have -= m_at;
        m_at = 0;
        const size_t want = size_t(std::min<qint64>(qint64(kPiece - m_have), m_end - m_next));
        if (m_have + want < n || !readAt(m_fd, buffer + m_have, want, m_next))
            return false;
        m_next += qint64(want);
        m_have += want;
        return true;
    }

    const unsigned char* data() const { return m_buffer + m_at; }
    void skip(size_t n) { m_at += n; }

private:
    int m_fd;
    unsigned char* m_buffer;
    qint64 m_next; // the next byte of the file to read
    qint64 m_end;
    size_t m_at = 0;
    size_t m_have = 0;
};

// The name of one entry as libzip makes it: NUL bytes as blanks, then the Unicode path field
// in its place when it matches; false when libzip would refuse the entry for its name or
// fields (a UTF-8 flag on a name that is not UTF-8, an extra field running over its room).
bool entryName(const unsigned char* entry, const unsigned char*& name, size_t& size, bool& cp437)
{
    const quint16 flags = u16(entry + 8);
    const size_t nameLength = u16(entry + 28);
    const size_t extraLength = u16(entry + 30);
    unsigned char* copy = nameBuffer();
    std::memcpy(copy, entry + kEntryHead, nameLength);
    std::replace(copy, copy + nameLength, '\0', ' ');
    name = copy;
    size = nameLength;
    cp437 = !hasUtf8Shape(copy, nameLength);
    if ((flags & 0x0800) && cp437)
        return false;

    const unsigned char* extra = entry + kEntryHead + nameLength;
    bool seen = false;
    for (size_t at = 0; at + 4 <= extraLength;) {
        const quint16 id = u16(extra + at);
        const size_t length = u16(extra + at + 2);
        if (at + 4 + length > extraLength)
            return false;
        const unsigned char* field = extra + at + 4;
        if (id == kUnicodePathField && !seen) {
            seen = true;
            if (length > 5 && field[0] == 1
                && u32(field + 1) == quint32(::crc32(::crc32(0L, Z_NULL, 0), copy, uInt(nameLength)))
                && hasUtf8Shape(field + 5, length - 5)) {
                name = field + 5;
                size = length - 5;
                cp437 = false;
            }
        }
        at += 4 + length;
    }
    return true;
}

// The first eight bytes at `p` as one word, first byte lowest.
quint64 word8(const unsigned char* p)
{
    quint64 word;
    std::memcpy(&word, p, 8);
    return word;
}

// Whether the name begins with the prefix. A prefix of eight bytes or fewer is compared as one
// word (`word`, `mask`): the name lies in the piece buffer, which has room to read past it.
bool startsWith(const unsigned char* name, const unsigned char* prefix, size_t size, quint64 word, quint64 mask)
{
    if (size <= 8)
        return ((word8(name) ^ word) & mask) == 0;
    return std::memcmp(name, prefix, size) == 0;
}

// Whether the extra fields of an entry are well formed and hold no Unicode path field, so
// that the entry's name is the one stored.
bool plainExtraFields(const unsigned char* extra, size_t extraLength)
{
    size_t at = 0;
    while (at + 4 <= extraLength) {
        if (u16(extra + at) == kUnicodePathField)
            return false;
        at += 4 + u16(extra + at + 2);
    }
    return at == extraLength;
}

} // namespace

FirstLookAnswers firstLook(int fd, qint64 size, const FirstLookQuestions& questions)
{
    Looker looker(questions);
    if (size < kEndRecord)
        return looker.all(true); // empty (an empty archive) or too short to be one

    // The end record: exactly one signature in the window where libzip looks for it.
    const qint64 tailLength = std::min(size, kTailWindow);
    const qint64 tailStart = size - tailLength;
    unsigned char* tail = tailBuffer();
    if (!readAt(fd, tail, size_t(tailLength), tailStart))
        return looker.all(false);
    qint64 end = -1;
    for (qint64 i = 0; i + kEndRecord <= tailLength; ++i) {
        const unsigned char* at = static_cast<const unsigned char*>(
            std::memchr(tail + i, 'P', size_t(tailLength - kEndRecord + 1 - i)));
        if (!at)
            break;
        i = at - tail;
        if (at[1] == 'K' && at[2] == 5 && at[3] == 6) {
            if (end >= 0)
                return looker.all(false); // libzip would try both
            end = tailStart + i;
        }
    }
    if (end < 0)
        return looker.all(true);
    const unsigned char* record = tail + (end - tailStart);

    quint64 entries, directorySize, directoryOffset;
    bool zip64 = false;
    unsigned char locator[kLocator];
    if (end >= kLocator && readAt(fd, locator, kLocator, end - kLocator) && u32(locator) == 0x07064b50) {
        zip64 = true;
        const quint64 at = u64(locator + 8);
        unsigned char end64[kEnd64Record];
        if (at > quint64(end - kLocator - kEnd64Record) || !readAt(fd, end64, kEnd64Record, qint64(at))
            || u32(end64) != 0x06064b50 || u64(end64 + 24) != u64(end64 + 32))
            return looker.all(false);
        entries = u64(end64 + 32);
        directorySize = u64(end64 + 40);
        directoryOffset = u64(end64 + 48);
    } else {
        if (u32(record + 4) != 0 || u16(record + 8) != u16(record + 10))
            return looker.all(false);
        entries = u16(record + 10);
        directorySize = u32(record + 12);
        directoryOffset = u32(record + 16);
    }
    if (directoryOffset > quint64(end) || directorySize > quint64(end) - directoryOffset
        || entries > directorySize / kEntryHead + (zip64 ? 0 : 0xFFFF))
        return looker.all(false);

    Directory directory(fd, qint64(directoryOffset), qint64(directorySize));
    quint64 count = 0;
    size_t shortestSecond = looker.shortestSecondWanted();
    const unsigned char* prefix = nullptr;
    size_t prefixSize = 0;
    quint64 prefixWord = 0;
    quint64 prefixMask = 0;
    while (!directory.atEnd()) {
        if (!directory.need(kEntryHead) || u32(directory.data()) != 0x02014b50)
            return looker.all(false);
        const unsigned char* head = directory.data();
        const size_t length = kEntryHead + u16(head + 28) + u16(head + 30) + u16(head + 32);
        if (!directory.need(length))
            return looker.all(false);
        const unsigned char* entry = directory.data();
        const unsigned char* name = entry + kEntryHead;
        size_t nameSize = u16(entry + 28);
        // The usual member of a large archive lies under its first folder: a short look at its
        // second component tells whether it can matter at all.
        if (prefixSize != 0 && nameSize > prefixSize && startsWith(name, prefix, prefixSize, prefixWord, prefixMask)
            && plainExtraFields(entry + kEntryHead + nameSize, u16(entry + 30))) {
            const unsigned char* rest = name + prefixSize;
            const size_t restSize = nameSize - prefixSize;
            const size_t reach = std::min(restSize, shortestSecond);
            if (restSize < shortestSecond || std::memchr(rest, '/', reach) != nullptr) {
                directory.skip(length);
                ++count;
                continue;
            }
        }
        bool cp437 = false;
        // A name of printable ASCII without extra fields is taken as it is stored; its first
        // two "/" are found on the way.
        const unsigned char* slash = nullptr;
        const unsigned char* slash2 = nullptr;
        const bool plain = u16(entry + 30) == 0 && scanPlain(name, nameSize, slash, slash2);
        if (!plain) {
            if (!entryName(entry, name, nameSize, cp437))
                return looker.all(false);
            // The window's decoding drops a byte-order mark at the very start of a name, so it
            // reads another first component than these bytes (or hides the member): opening
            // the archive settles it. A CP437 name decodes to no byte-order mark.
            if (!cp437 && beginsWithByteOrderMark(name, nameSize))
                return looker.all(false);
            slash = static_cast<const unsigned char*>(std::memchr(name, '/', nameSize));
            slash2 = slash ? static_cast<const unsigned char*>(
                                 std::memchr(slash + 1, '/', nameSize - size_t(slash + 1 - name)))
                           : nullptr;
        }
        directory.skip(length);
        ++count;
        if (plain) {
            const size_t first = slash ? size_t(slash - name) : nameSize;
            const size_t second = !slash ? 0 : slash2 ? size_t(slash2 - slash - 1) : nameSize - first - 1;
            if (!looker.mayMatter(first, second))
                continue;
        }
        looker.member(name, nameSize, slash, slash2, cp437, plain, u16(entry + 4), u32(entry + 38));
        shortestSecond = looker.shortestSecondWanted();
        if (prefixSize == 0 && !looker.firstFolderPrefix().isEmpty()) {
            prefix = reinterpret_cast<const unsigned char*>(looker.firstFolderPrefix().constData());
            prefixSize = size_t(looker.firstFolderPrefix().size());
            if (prefixSize <= 8) {
                unsigned char padded[8] = {};
                std::memcpy(padded, prefix, prefixSize);
                prefixWord = word8(padded);
                prefixMask = prefixSize == 8 ? ~0ULL : (quint64(1) << (8 * prefixSize)) - 1;
            }
        }
        if (looker.foundAny() && looker.settled())
            return looker.answers(); // only "maybe" is left to settle, by opening the archive
    }
    const bool countFits = zip64 ? count == entries : count >= entries && (count - entries) % 0x10000 == 0;
    if (!countFits)
        return looker.all(false);
    return looker.answers();
}

} // namespace platform::zip
