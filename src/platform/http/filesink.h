// FileSink: the body of a GET into a file, written through a buffer.
//
// The file is created anew: an existing file is truncated, a symbolic link in its place is
// removed first (the link is never followed), a folder in its place is an error.
#pragma once

#include <QString>
#include <vector>

namespace platform::http {

class FileSink {
public:
    FileSink() = default;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    ~FileSink();

    // false with an error text when the file cannot be created.
    bool open(const QString& path, QString* error);
    bool isOpen() const { return m_fd >= 0; }
    // Buffered; false with error() set when the data cannot be written.
    bool write(const char* data, size_t size);
    // Writes what is buffered and closes; false with error() set on any failure.
    bool close();
    // Writes what it can and closes, ignoring failures (for a transfer that is abandoned).
    void abandon();

    const QString& error() const { return m_error; }

private:
    bool flush();
    void fail(const char* what, int err);

    int m_fd = -1;
    QString m_path;
    QString m_error;
    std::vector<char> m_buffer;
};

} // namespace platform::http
