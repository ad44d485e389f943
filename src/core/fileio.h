#pragma once
// Reading and writing the files the workbench and its tools keep: sources, binary and
// symbol files, KAPL.INI, the virtual module's state files.
//
// Reading takes regular files only, up to a size the caller names: a FIFO would block
// the reader until some other program writes to it, and a device such as /dev/zero
// never ends.  Every reader states what a sane file of its kind can hold (a program
// binary no more than a module's memory, a settings file a few megabytes) and reports
// anything larger instead of reading it.
//
// Writing replaces what the user meant and nothing else:
//   - a symbolic link is followed to the file it names (through any chain of links),
//     and that file is written; the link stays a link;
//   - a regular file is written to a temporary file beside it, which then takes its
//     name, so that a failing write leaves the old contents in place;
//   - a regular file with further hard links is overwritten in place, so that every
//     name keeps showing the same file (the space is reserved before the first byte
//     is written, so running out of space leaves the old contents too);
//   - anything else that exists (a device, a FIFO, a socket) is written directly, as
//     a shell's redirection would; a FIFO without a reader is reported instead of
//     waiting for one;
//   - a new file gets the mode the process's umask gives, a replaced file keeps its
//     mode, and a file the process may not write is refused (the rename would need
//     only the folder's permission), each as a shell's redirection would.

#include <QByteArray>
#include <QString>

namespace FileIO {

// Size limits of the readers.
inline constexpr qint64 KiB = 1024;
inline constexpr qint64 MiB = 1024 * KiB;

// Reads a whole regular file of at most maxBytes.  False with a reason in error (the
// system's text, or "not a regular file", or the size limit) otherwise.
bool ReadRegularFile(const QString &path, qint64 maxBytes, QByteArray &bytes, QString &error);

// Writes bytes as described above.  False with the system's reason in error.
bool WriteFile(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// The file a write to path changes: path itself, or the end of its chain of symbolic
// links (absolute).  A link chain that is too long or a loop gives path unchanged.
QString WriteTarget(const QString &path);

// True when a and b name the same file: the same device and inode when both exist
// (links followed), else the same absolute path after following links.
bool SameFile(const QString &a, const QString &b);

// "64 MiB", "512 KiB", "100 bytes": a size limit for messages.
QString SizeText(qint64 bytes);

} // namespace FileIO
