#pragma once
// FileIO::TFileWriter: a file written piece by piece while something runs (a recording
// of live values), by the rules of FileIO::WriteFile (fileio.h):
//   - a symbolic link is followed to the file it names, and the link stays a link;
//   - a regular file (or a new one) is written to a temporary file beside it, which
//     takes its name at Commit(): a recording that fails or is cancelled leaves the
//     old contents in place; a file the user may not write is refused;
//   - a regular file with further hard links is written in place (from its start, so
//     its old contents are gone once writing begins), so every name shows the same file;
//   - a device, FIFO or socket is written directly.  A FIFO is opened without waiting
//     for a reader (none: "Nothing reads from this FIFO"), and a reader that stops
//     taking the data is reported instead of blocking the caller.
//
// Every Write() is checked: the bytes reach the file (or the temporary file) before it
// returns true.  After the first failure the writer stays failed, and Commit() and
// Write() return false; Error() names the system's reason.  Destroying a writer that
// was not committed cancels it (the temporary file is removed).
//
//   FileIO::TFileWriter w;
//   if (!w.Open(path)) report(w.Error());
//   for (...) if (!w.Write(line)) { report(w.Error()); w.Cancel(); break; }
//   if (w.IsOpen() && !w.Commit()) report(w.Error());

#include <QByteArray>
#include <QString>

#include <memory>

class QSaveFile;

namespace FileIO {

class TFileWriter {
public:
  TFileWriter();
  ~TFileWriter();
  TFileWriter(const TFileWriter &) = delete;
  TFileWriter &operator=(const TFileWriter &) = delete;

  // Opens path for writing; false with the reason in Error().
  bool Open(const QString &path);
  // Writes all of bytes; false (for good) on the first failure.
  bool Write(const QByteArray &bytes);
  // Finishes the file: the temporary file takes its name (after the flush to disk),
  // or the file written in place is closed.  False with the reason when that fails.
  bool Commit();
  // Gives up: a temporary file is removed, the old file stays as it was.
  void Cancel();

  bool IsOpen() const { return kind_ != wkClosed; }
  bool Failed() const { return !error_.isEmpty(); }
  const QString &Error() const { return error_; }
  // Bytes written so far.
  qint64 Written() const { return written_; }
  // How long a write waits for a reader that does not take the data (a full FIFO).
  int StallMs = 1000;

private:
  enum TKind { wkClosed, wkReplacing, wkDirect };
  bool Fail(const QString &reason);
  bool WriteDirect(const QByteArray &bytes);

  TKind kind_ = wkClosed;
  std::unique_ptr<QSaveFile> save_;
  int fd_ = -1;
  QString error_;
  qint64 written_ = 0;
};

} // namespace FileIO
