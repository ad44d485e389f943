#include "core/filereader.h"

#include "core/fileio.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileIO {

namespace {

QString TooLarge(qint64 maxBytes) { return QStringLiteral("It is larger than %1").arg(SizeText(maxBytes)); }

} // namespace

TFileReader::~TFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool TFileReader::Open(const QString &path, qint64 maxBytes, QString &error) {
  const QByteArray name = QFile::encodeName(path);
  // The kind of file first, by its name: a FIFO is never opened (that would wait for a
  // writer), and the texts are those of ReadRegularFile.
  struct stat st {};
  if (::stat(name.constData(), &st) != 0) {
    error = qt_error_string(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = qt_error_string(EISDIR);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = QStringLiteral("It is not a regular file");
    return false;
  }
  if (st.st_size > maxBytes) {
    error = TooLarge(maxBytes);
    return false;
  }
  // Opened without waiting, and checked again: the name may have been given to a FIFO
  // in between.
  const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = qt_error_string(errno);
    return false;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = QStringLiteral("It is not a regular file");
    return false;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  max_ = maxBytes;
  size_ = st.st_size;
  return true;
}

qint64 TFileReader::ReadAt(qint64 offset, char *data, qint64 size, QString &error) const {
  if (fd_ < 0) {
    error = qt_error_string(EBADF);
    return -1;
  }
  // Up to one byte beyond the limit is asked for, to notice a file that has grown past it.
  const qint64 want = std::min(size, max_ + 1 - offset);
  if (want <= 0) {
    error = TooLarge(max_);
    return -1;
  }
  for (;;) {
    const ssize_t n = ::pread(fd_, data, size_t(want), off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = qt_error_string(errno);
      return -1;
    }
    if (offset + n > max_) {
      error = TooLarge(max_);
      return -1;
    }
    return n;
  }
}

} // namespace FileIO
