// Line-based text files. Lines are bytes: what is read is written back unchanged.
//
// Reading: "\n", "\r\n" and a lone "\r" each end a line. A line end at the very end of the
// file ends the last line and starts no further one: "a\nb\n" and "a\nb" both read as "a",
// "b" (atEnd() is true after "b"); "" reads as no line; "\n" reads as one empty line.
// Writing: every line is followed by "\n". Neither side follows the file through anything
// but an ordinary file: a named pipe, socket or device is refused without being waited on.
#pragma once

#include <QByteArray>
#include <memory>

#include "platform/files.h"

namespace platform {

class TextInputFile {
public:
    // Null when the file cannot be opened for reading (missing, a folder, unreadable).
    static std::unique_ptr<TextInputFile> open(const FileRef& file);
    ~TextInputFile();
    // The next line without its line end ("\n", "\r\n" or a lone "\r"); the empty array at
    // the end. A read error ends the file (failed() tells it apart).
    QByteArray readLine();
    bool atEnd() const;
    bool failed() const;
    void close();

private:
    TextInputFile() = default;
    struct Impl;
    std::unique_ptr<Impl> d;
};

class TextOutputFile {
public:
    // Creates the file anew (a leftover file of that name is emptied; a leftover symbolic link
    // is removed, never written through). Null when it cannot be created, also when the name
    // is taken by a folder, named pipe, socket or device.
    static std::unique_ptr<TextOutputFile> create(const FileRef& file);
    ~TextOutputFile();
    // Writes the bytes followed by the platform's line end. False on a write failure; once a
    // write failed, every later call fails too.
    bool writeLine(const QByteArray& line);
    // Gives the file the permission bits of `original` (an ordinary file), and its owner where
    // this process may. False when they could not be read or set.
    bool takeModeOf(const FileRef& original);
    // Flushes and closes (fsync first): false when anything could not be written.
    bool close();

private:
    TextOutputFile() = default;
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Puts `work`, a file written and closed, in the place of `target`, in the same folder: one
// rename, then the folder is flushed so that the new name outlives a power loss. 0 or the
// rename's errno. Each step goes through platform/durable, whose hook lets tests see them.
int replaceFile(const FileRef& work, const FileRef& target);

} // namespace platform
