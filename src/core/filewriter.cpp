#include "core/filewriter.h"

#include "core/fileio.h"
#include "core/nosigpipe.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileIO {

namespace {

QString SystemText(int err) { return qt_error_string(err); }

// Qt leaves some failures at "Unknown error"; errno then names the reason.
QString Reason(const QFileDevice &f, int err) {
  const QString qt = f.errorString();
  if (!qt.isEmpty() && qt != QLatin1String("Unknown error")) return qt;
  return err != 0 ? SystemText(err) : qt;
}

} // namespace

TFileWriter::TFileWriter() = default;

TFileWriter::~TFileWriter() { Cancel(); }

bool TFileWriter::Fail(const QString &reason) {
  error_ = reason.isEmpty() ? SystemText(EIO) : reason;
  return false;
}

bool TFileWriter::Open(const QString &path) {
  Cancel();
  error_.clear();
  written_ = 0;
  const QString target = WriteTarget(path);
  const QByteArray name = QFile::encodeName(target);
  struct stat st {};
  const bool exists = ::stat(name.constData(), &st) == 0;
  if (!exists && errno != ENOENT) return Fail(SystemText(errno));
  if (exists && S_ISDIR(st.st_mode)) return Fail(SystemText(EISDIR));
  if (exists && !S_ISREG(st.st_mode)) {
    // Without O_NONBLOCK opening a FIFO would wait for a reader; the descriptor stays
    // non-blocking so that a reader that stops reading cannot hold the caller either.
    fd_ = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
      const int err = errno;
      return Fail(err == ENXIO ? QStringLiteral("Nothing reads from this FIFO") : SystemText(err));
    }
    kind_ = wkDirect;
    return true;
  }
  // The rename needs only the folder's permission: a file the user may not write is
  // refused, as a shell's ">" refuses it.
  if (exists && ::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) != 0) return Fail(SystemText(errno));
  if (exists && st.st_nlink > 1) {
    fd_ = ::open(name.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) return Fail(SystemText(errno));
    kind_ = wkDirect;
    return true;
  }
  save_ = std::make_unique<QSaveFile>(target);
  errno = 0;
  if (!save_->open(QIODevice::WriteOnly)) {
    const QString why = Reason(*save_, errno);
    save_.reset();
    return Fail(why);
  }
  kind_ = wkReplacing;
  return true;
}

bool TFileWriter::WriteDirect(const QByteArray &bytes) {
  TNoSigPipe noSigPipe;
  const char *p = bytes.constData();
  qint64 left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, size_t(left));
    if (n >= 0) {
      p += n;
      left -= n;
      written_ += n;
      continue;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) return Fail(SystemText(err));
    // Full: wait a while for the reader to take some.
    pollfd pfd{fd_, POLLOUT, 0};
    int r;
    do r = ::poll(&pfd, 1, StallMs);
    while (r < 0 && errno == EINTR);
    if (r == 0) return Fail(QStringLiteral("The reader does not take the data"));
    if (r < 0) return Fail(SystemText(errno));
  }
  return true;
}

bool TFileWriter::Write(const QByteArray &bytes) {
  if (Failed()) return false;
  if (kind_ == wkClosed) return Fail(SystemText(EBADF));
  if (kind_ == wkDirect) return WriteDirect(bytes);
  errno = 0;
  // A write the file system cuts short (a full disk, a size limit) may show only in
  // the flush, so every piece is flushed before it counts as written.
  if (save_->write(bytes) != bytes.size() || !save_->flush()) return Fail(Reason(*save_, errno));
  written_ += bytes.size();
  return true;
}

bool TFileWriter::Commit() {
  if (Failed()) {
    Cancel();
    return false;
  }
  if (kind_ == wkReplacing) {
    errno = 0;
    const bool ok = save_->commit();
    const QString why = ok ? QString() : Reason(*save_, errno);
    save_.reset();
    kind_ = wkClosed;
    return ok || Fail(why);
  }
  if (kind_ == wkDirect) {
    struct stat st {};
    int err = 0;
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ::fsync(fd_) != 0) err = errno;
    if (::close(fd_) != 0 && err == 0 && errno != EINTR) err = errno;
    fd_ = -1;
    kind_ = wkClosed;
    if (err != 0) return Fail(SystemText(err));
  }
  return true;
}

void TFileWriter::Cancel() {
  if (save_) save_->cancelWriting();
  save_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  kind_ = wkClosed;
}

} // namespace FileIO
