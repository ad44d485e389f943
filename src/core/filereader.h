#pragma once
// FileIO::TFileReader: a regular file read a piece at a time, by the rules of
// FileIO::ReadRegularFile (fileio.h): only a regular file is opened (a symbolic link
// counts as the file it names; a FIFO or device is refused without being waited on),
// and no more than the limit the caller names is read, also when the file grows after
// it was opened.  For a reader that goes through a large file once or twice and needs
// only a small piece of it in memory at a time.
//
// Pieces are read at a position, so that readers can go through the same open file
// one after the other (or side by side) without a shared file position.
//
//   FileIO::TFileReader file;
//   QString error;
//   if (!file.Open(path, limit, error)) report(error);
//   char piece[32768];
//   qint64 at = 0, n;
//   while ((n = file.ReadAt(at, piece, sizeof piece, error)) > 0) use(piece, n), at += n;
//   if (n < 0) report(error);

#include <QString>

namespace FileIO {

class TFileReader {
public:
  TFileReader() = default;
  ~TFileReader();
  TFileReader(const TFileReader &) = delete;
  TFileReader &operator=(const TFileReader &) = delete;

  // Opens path for reading: false with the reason in error (the texts of
  // ReadRegularFile) when it is not a regular file of at most maxBytes.
  bool Open(const QString &path, qint64 maxBytes, QString &error);
  // Up to size bytes from offset on into data: how many were read, 0 at the end of the
  // file, -1 with the reason in error (the system's, or the limit's when the file has
  // grown beyond it).
  qint64 ReadAt(qint64 offset, char *data, qint64 size, QString &error) const;
  // The size when the file was opened.
  qint64 Size() const { return size_; }

private:
  int fd_ = -1;
  qint64 max_ = 0;
  qint64 size_ = 0;
};

} // namespace FileIO
