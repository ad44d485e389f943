#include "lang/sourcetext.h"

#include <QStringDecoder>

namespace {
const QByteArray Utf8Mark("\xEF\xBB\xBF");
} // namespace

TDecodedSource DecodeSource(const QByteArray &bytes) {
  TDecodedSource d;
  // The mark is kept in the text by the decoder and taken off here, so that a second
  // mark after it stays part of the text.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  d.Text = utf8.decode(bytes);
  if (utf8.hasError()) {
    d.Encoding.Latin1 = true;
    d.Text = QString::fromLatin1(bytes);
    return d;
  }
  if (bytes.startsWith(Utf8Mark)) {
    d.Encoding.ByteOrderMark = true;
    d.Text.remove(0, 1);
  }
  return d;
}

QStringList DecodeSourceLines(const QByteArray &bytes) {
  // Line breaks are ASCII and never part of a UTF-8 sequence, so the bytes split into
  // the same lines as the text, and the file is valid UTF-8 exactly when every line
  // is.  A line of ASCII is its own text in either encoding.
  const char *const data = bytes.constData();
  const qsizetype n = bytes.size();
  QStringList lines;
  lines.reserve(bytes.count('\n') + 1);
  // Hands each line's bytes from position from on to decode; false when it refuses.
  auto split = [&](qsizetype from, auto &&decode) {
    qsizetype start = from;
    for (qsizetype i = from; i < n; ++i) {
      const char c = data[i];
      if (c != '\n' && c != '\r') continue;
      if (!decode(data + start, i - start)) return false;
      if (c == '\r' && i + 1 < n && data[i + 1] == '\n') ++i;
      start = i + 1;
    }
    return start >= n || decode(data + start, n - start);
  };
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  const bool isUtf8 = split(bytes.startsWith(Utf8Mark) ? 3 : 0, [&](const char *p, qsizetype len) {
    bool ascii = true;
    for (qsizetype k = 0; k < len && ascii; ++k) ascii = uchar(p[k]) < 0x80;
    if (ascii) {
      lines << QString::fromLatin1(p, len);
      return true;
    }
    lines << utf8.decode(QByteArrayView(p, len));
    return !utf8.hasError();
  });
  if (isUtf8) return lines;
  // Not UTF-8: Latin-1 from the first byte on, a leading mark as three characters.
  lines.clear();
  split(0, [&](const char *p, qsizetype len) {
    lines << QString::fromLatin1(p, len);
    return true;
  });
  return lines;
}

std::optional<QByteArray> EncodeSource(const QString &text, const TSourceEncoding &encoding) {
  if (encoding.Latin1) {
    for (QChar c : text)
      if (c.unicode() > 0xFF) return std::nullopt;
    return text.toLatin1();
  }
  QByteArray bytes = text.toUtf8();
  if (encoding.ByteOrderMark) bytes.prepend(Utf8Mark);
  return bytes;
}
