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
