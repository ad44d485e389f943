#include "lang/sourcetext.h"

#include <QStringDecoder>

#include <cstring>
#include <type_traits>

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

QStringList DecodeSourceLines(const QByteArray &bytes) { return TSourceText::FromBytes(bytes).Lines(); }

namespace {

// The decoder of a UTF-8 line: a byte-order mark inside the text stays a character.
QStringDecoder LineDecoder() {
  return QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
}

// True when no byte is 0x80 or above; eight bytes at a time.
bool IsAscii(const char *p, qsizetype n) {
  uint64_t any = 0;
  qsizetype i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    any |= word;
  }
  for (; i < n; ++i) any |= uchar(p[i]);
  return (any & 0x8080808080808080u) == 0;
}

// The line that starts at pos: its length, and pos moved past its line end (CR LF, CR
// or LF).  False when pos is at the end: a final line end starts no further line.
template <typename Char>
bool NextLine(const Char *data, qsizetype n, qsizetype &pos, qsizetype &length) {
  if (pos >= n) return false;
  qsizetype i = pos;
  while (i < n && data[i] != Char('\n') && data[i] != Char('\r')) ++i;
  length = i - pos;
  if (i + 1 < n && data[i] == Char('\r') && data[i + 1] == Char('\n')) ++i;
  pos = i + 1;
  return true;
}

} // namespace

TSourceText TSourceText::FromText(QString text) {
  TSourceText s;
  s.Kind = TKind::Text;
  s.Text = std::move(text);
  return s;
}

TSourceText TSourceText::FromBytes(QByteArray bytes) {
  // Line breaks are ASCII and never part of a UTF-8 sequence, so the bytes split into
  // the same lines as the text, and the file is valid UTF-8 exactly when every line
  // is.  A line of ASCII is its own text in either encoding.
  TSourceText s;
  s.Kind = TKind::Utf8;
  s.Bytes = std::move(bytes);
  s.Start = s.Bytes.startsWith(Utf8Mark) ? 3 : 0;
  const char *const data = s.Bytes.constData();
  const qsizetype n = s.Bytes.size();
  if (IsAscii(data + s.Start, n - s.Start)) return s;
  QStringDecoder utf8 = LineDecoder();
  qsizetype length = 0;
  for (qsizetype pos = s.Start, begin = pos; NextLine(data, n, pos, length); begin = pos) {
    if (IsAscii(data + begin, length)) continue;
    const QString decoded = utf8.decode(QByteArrayView(data + begin, length)); // decoding sets the error
    if (utf8.hasError()) {
      // Not UTF-8: Latin-1 from the first byte on, a leading mark as three characters.
      s.Kind = TKind::Latin1;
      s.Start = 0;
      break;
    }
  }
  return s;
}

bool TSourceText::IsEmpty() const {
  switch (Kind) {
  case TKind::Lines: return LineList.isEmpty();
  case TKind::Text: return Text.isEmpty();
  default: return Start >= Bytes.size();
  }
}

qsizetype TSourceText::MaxLines(int minLength) const {
  // k such lines take k * minLength characters and k - 1 line ends at least (a
  // character in UTF-16, a byte or more in UTF-8 and Latin-1).
  switch (Kind) {
  case TKind::Lines: return LineList.size();
  case TKind::Text: return (Text.size() + 1) / (minLength + 1);
  default: return (Bytes.size() - Start + 1) / (minLength + 1);
  }
}

bool TSourceText::TReader::Next(QAnyStringView &line) {
  qsizetype length = 0;
  const qsizetype begin = Pos;
  switch (Source.Kind) {
  case TKind::Lines:
    if (Pos >= Source.LineList.size()) return false;
    line = Source.LineList[Pos++];
    return true;
  case TKind::Text:
    if (!NextLine(Source.Text.utf16(), Source.Text.size(), Pos, length)) return false;
    line = QStringView(Source.Text).sliced(begin, length);
    return true;
  case TKind::Utf8:
    if (!NextLine(Source.Bytes.constData(), Source.Bytes.size(), Pos, length)) return false;
    line = QUtf8StringView(Source.Bytes.constData() + begin, length);
    return true;
  case TKind::Latin1:
    if (!NextLine(Source.Bytes.constData(), Source.Bytes.size(), Pos, length)) return false;
    line = QLatin1StringView(Source.Bytes.constData() + begin, length);
    return true;
  }
  return false;
}

QStringList TSourceText::Lines() const {
  if (Kind == TKind::Lines) return LineList;
  QStringList lines;
  TReader reader(*this);
  for (QAnyStringView line; reader.Next(line);) lines << SourceLineText(line);
  return lines;
}

QString SourceLineText(QAnyStringView line) {
  return line.visit([](auto view) -> QString {
    if constexpr (std::is_same_v<decltype(view), QStringView> || std::is_same_v<decltype(view), QLatin1StringView>) {
      return view.toString();
    } else {
      const auto *bytes = reinterpret_cast<const char *>(view.data());
      if (IsAscii(bytes, view.size())) return QString::fromLatin1(bytes, view.size());
      QStringDecoder decoder = LineDecoder();
      return decoder.decode(QByteArrayView(bytes, view.size()));
    }
  });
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
