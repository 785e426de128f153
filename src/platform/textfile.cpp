/*
 * Reads and writes line-based text files through raw descriptors with their own buffering. Both
 * sides open through openRegular, which refuses anything but an ordinary file without blocking on
 * a named pipe. Reading keeps a buffer and a position in it: fill drops the consumed bytes and
 * appends a chunk, and readLine scans from the position, refilling when a line or a "\r\n" pair
 * may run past the buffer's end. Writing gathers lines in a pending buffer that is written out
 * once it reaches a chunk and at close, which also syncs the file; replaceFile then renames the
 * closed work file over its target.
 */
#include "platform/textfile.h"

#include "platform/durable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// 64 KiB: the size of each read, and the pending size at which written lines are flushed.
constexpr qsizetype kChunk = 1 << 16;

// Opens an ordinary file without waiting on a pipe, then makes the descriptor blocking.
int openRegular(const QByteArray& path, int flags, mode_t mode = 0)
{
    // With O_NONBLOCK the open of a named pipe returns at once instead of waiting for a writer,
    // and the fstat check below then refuses it.
    const int fd = ::open(path.constData(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // errno is set so that a caller asking why sees a reason for an item that is not an
        // ordinary file.
        errno = EINVAL;
        return -1;
    }
    // O_NONBLOCK is cleared so that later reads and writes block as ordinary file I/O does.
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0)
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

} // namespace

// ---- Reading ---------------------------------------------------------------------------------

struct TextInputFile::Impl {
    int fd = -1;
    QByteArray buffer;
    // Bytes before position have already been returned; only buffer[position..] is still unread.
    qsizetype position = 0;
    // Set at the end of the file or on a read error; after that, fill never reads again.
    bool endOfFile = false;
    bool error = false;

    // Reads more bytes; false when there are none.
    bool fill()
    {
        if (endOfFile || fd < 0)
            return false;
        // Dropping the consumed bytes before appending keeps the buffer to the unfinished line
        // plus one chunk. It also moves every buffered byte, which is why callers keep offsets
        // relative to position.
        if (position > 0) {
            buffer.remove(0, position);
            position = 0;
        }
        const qsizetype old = buffer.size();
        buffer.resize(old + kChunk);
        ssize_t n;
        do
            n = ::read(fd, buffer.data() + old, size_t(kChunk));
        while (n < 0 && errno == EINTR);
        // A return of 0 is the end of the file and a negative one is a read error. Both end
        // reading, and only the error sets `error`.
        if (n <= 0) {
            buffer.resize(old);
            endOfFile = true;
            error = n < 0;
            return false;
        }
        buffer.resize(old + n);
        return true;
    }

    // Makes sure at least one byte is buffered unless the file is over.
    void prefetch()
    {
        if (position >= buffer.size())
            fill();
    }
};

std::unique_ptr<TextInputFile> TextInputFile::open(const FileRef& file)
{
    if (file.isNull())
        return nullptr;
    const int fd = openRegular(file.nativePath(), O_RDONLY);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<TextInputFile> result(new TextInputFile);
    result->d = std::make_unique<Impl>();
    result->d->fd = fd;
    // Prefetching here makes atEnd() true for an empty file before any readLine.
    result->d->prefetch();
    return result;
}

TextInputFile::~TextInputFile()
{
    close();
}

QByteArray TextInputFile::readLine()
{
    Impl& f = *d;
    // Bytes from position up to scanned hold no line end, so after a refill the scan resumes there
    // instead of at the line's start.
    qsizetype scanned = f.position;
    for (;;) {
        qsizetype end = scanned;
        while (end < f.buffer.size() && f.buffer[end] != '\n' && f.buffer[end] != '\r')
            ++end;
        if (end < f.buffer.size()) {
            // A "\r" as the last buffered byte may be the first half of "\r\n". Reading on before
            // deciding keeps a pair split across two reads from producing an extra empty line.
            if (f.buffer[end] == '\r' && end + 1 == f.buffer.size()) {
                // A "\r" at the end of the buffer: look at the next byte for "\r\n".
                const qsizetype offset = end - f.position;
                if (f.fill()) {
                    scanned = f.position + offset;
                    continue;
                }
                // No more bytes, so the "\r" ends the line alone. The failed fill may still have
                // compacted the buffer, so end is recomputed from the offset.
                end = f.position + offset;
            }
            QByteArray line = f.buffer.mid(f.position, end - f.position);
            qsizetype next = end + 1;
            if (f.buffer[end] == '\r' && next < f.buffer.size() && f.buffer[next] == '\n')
                ++next;
            f.position = next;
            // Prefetching after each line lets atEnd() turn true right after the last one: after
            // "b\n" in "a\nb\n" the fill finds nothing left.
            f.prefetch();
            return line;
        }
        const qsizetype offset = end - f.position;
        // No line end is left and nothing more can be read, so the rest is the last line, or the
        // empty array when nothing remains.
        if (!f.fill()) {
            QByteArray line = f.buffer.mid(f.position);
            f.position = f.buffer.size();
            return line;
        }
        scanned = f.position + offset;
    }
}

bool TextInputFile::atEnd() const
{
    return d->position >= d->buffer.size() && (d->endOfFile || d->fd < 0);
}

bool TextInputFile::failed() const
{
    return d->error;
}

void TextInputFile::close()
{
    if (d->fd >= 0) {
        ::close(d->fd);
        d->fd = -1;
    }
    // After close, the buffered bytes are gone and the end is marked, so readLine returns empty
    // and atEnd() is true.
    d->buffer.clear();
    d->position = 0;
    d->endOfFile = true;
}

// ---- Writing ---------------------------------------------------------------------------------


struct TextOutputFile::Impl {
    // Kept only for durable::syncOpenFile at close.
    QByteArray path;
    int fd = -1;
    QByteArray pending;
    bool failed = false;

    bool flush()
    {
        qsizetype done = 0;
        // The loop continues after partial writes. Once a write fails, nothing more is written,
        // and pending is cleared in either case, so the unwritten bytes are dropped.
        while (!failed && done < pending.size()) {
            const ssize_t n = ::write(fd, pending.constData() + done, size_t(pending.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            // A write that returns 0 counts as a failure, so the loop cannot spin forever.
            if (n <= 0)
                failed = true;
            else
                done += n;
        }
        pending.clear();
        return !failed;
    }
};

std::unique_ptr<TextOutputFile> TextOutputFile::create(const FileRef& file)
{
    if (file.isNull())
        return nullptr;
    const QByteArray path = file.nativePath();
    struct stat st;
    // A link at the name is removed first. O_NOFOLLOW then makes the open fail, rather than
    // follow, when a link reappears in between. When lstat fails, as for a new name, creation goes
    // ahead.
    if (::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode)
        && ::unlink(path.constData()) != 0)
        return nullptr;
    // There is no O_TRUNC: emptying waits until openRegular has shown the item is an ordinary
    // file, so a pipe or device is never truncated. The umask applies to 0666.
    const int fd = openRegular(path, O_WRONLY | O_CREAT | O_NOFOLLOW, 0666);
    if (fd < 0)
        return nullptr;
    if (::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<TextOutputFile> result(new TextOutputFile);
    result->d = std::make_unique<Impl>();
    result->d->path = path;
    result->d->fd = fd;
    return result;
}

bool TextOutputFile::takeModeOf(const FileRef& original)
{
    struct stat st;
    if (d->fd < 0 || ::stat(original.nativePath().constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // The owner first: a change of owner may clear the set-id bits.
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
        (void)::fchown(d->fd, st.st_uid, st.st_gid);
    // The 07777 mask keeps the permission, set-id and sticky bits and drops the file-type bits.
    return ::fchmod(d->fd, st.st_mode & 07777) == 0;
}

TextOutputFile::~TextOutputFile()
{
    close();
}

bool TextOutputFile::writeLine(const QByteArray& line)
{
    Impl& f = *d;
    if (f.failed || f.fd < 0) {
        f.failed = true;
        return false;
    }
    f.pending += line;
    f.pending += '\n';
    // For example, lines of 1000 bytes (1001 with "\n") are flushed at every 66th line, since 66 ×
    // 1001 = 66066 reaches 65536.
    if (f.pending.size() >= kChunk)
        return f.flush();
    return true;
}

bool TextOutputFile::close()
{
    Impl& f = *d;
    // Closing again only repeats the stored outcome.
    if (f.fd < 0)
        return !f.failed;
    // The flush result lands in `failed`; the sync and the close still run, so the descriptor is
    // always released.
    f.flush();
    if (durable::syncOpenFile(f.fd, f.path) != 0)
        f.failed = true;
    if (::close(f.fd) != 0)
        f.failed = true;
    f.fd = -1;
    return !f.failed;
}

int replaceFile(const FileRef& work, const FileRef& target)
{
    const FileRef folder = target.parent();
    // Both files must share one folder, because the rename is done between two names in one folder
    // descriptor. A target without a parent or a work file elsewhere gives EINVAL.
    if (work.isNull() || !folder || !(work.parent() == folder))
        return EINVAL;
    const QByteArray folderPath = folder.nativePath();
    const durable::OpenFolder open(folderPath);
    if (open.fd < 0)
        return open.error;
    const int code = durable::rename(open.fd, work.nativeName(), target.nativeName());
    // syncFolder's result is ignored, so the return value reports only the rename.
    if (code == 0)
        durable::syncFolder(open.fd, folderPath); // the new name stands; a failed flush changes nothing
    return code;
}

} // namespace platform
