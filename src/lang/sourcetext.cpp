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

namespace {

// What a reader of a file holds at a time (more for a longer line).
constexpr qsizetype PieceBytes = 32 * 1024;

// True when every line of the source (bytes read as UTF-8) is valid UTF-8.  Line
// breaks are ASCII and never part of a UTF-8 sequence, so the bytes split into the
// same lines as the text, and the file is valid UTF-8 exactly when every line is.  A
// line of ASCII is its own text in either encoding.
bool AllLinesUtf8(const TSourceText &source, QString &error) {
  QStringDecoder utf8 = LineDecoder();
  TSourceText::TReader reader(source);
  for (QAnyStringView line; reader.Next(line);) {
    const auto *bytes = static_cast<const char *>(line.data());
    if (IsAscii(bytes, line.size())) continue;
    const QString decoded = utf8.decode(QByteArrayView(bytes, line.size())); // decoding sets the error
    if (utf8.hasError()) return false;
  }
  error = reader.Error();
  return true;
}

} // namespace

TSourceText TSourceText::FromBytes(QByteArray bytes) {
  TSourceText s;
  s.Kind = TKind::Bytes;
  s.Bytes = std::move(bytes);
  s.Size = s.Bytes.size();
  s.Start = s.Bytes.startsWith(Utf8Mark) ? 3 : 0;
  QString none;
  if (!IsAscii(s.Bytes.constData() + s.Start, s.Size - s.Start) && !AllLinesUtf8(s, none)) {
    // Not UTF-8: Latin-1 from the first byte on, a leading mark as three characters.
    s.Latin1 = true;
    s.Start = 0;
  }
  return s;
}

TSourceText TSourceText::FromFile(const QString &path, QString &error, qint64 maxBytes) {
  auto file = std::make_shared<FileIO::TFileReader>();
  if (!file->Open(path, maxBytes, error)) return {};
  TSourceText s;
  s.Kind = TKind::Bytes;
  s.File = file;
  // A leading mark, then one pass over the rest of the file for its size and whether
  // any byte is beyond ASCII: what decides how its lines are read.
  char head[3];
  qint64 n = 0, got = 0;
  while (got < 3 && (n = file->ReadAt(got, head + got, 3 - got, error)) > 0) got += n;
  if (n < 0) return {};
  s.Start = got == 3 && QByteArrayView(head, 3) == Utf8Mark ? 3 : 0;
  QByteArray piece(PieceBytes, '\0');
  bool ascii = true;
  s.Size = s.Start;
  while ((n = file->ReadAt(s.Size, piece.data(), piece.size(), error)) > 0) {
    ascii = ascii && IsAscii(piece.constData(), n);
    s.Size += n;
  }
  if (n < 0) return {};
  if (!ascii && !AllLinesUtf8(s, error)) {
    s.Latin1 = true;
    s.Start = 0;
  }
  if (!error.isEmpty()) return {};
  return s;
}

bool TSourceText::IsEmpty() const {
  switch (Kind) {
  case TKind::Lines: return LineList.isEmpty();
  case TKind::Text: return Text.isEmpty();
  default: return Start >= Size;
  }
}

qsizetype TSourceText::MaxLines(int minLength) const {
  // k such lines take k * minLength characters and k - 1 line ends at least (a
  // character in UTF-16, a byte or more in UTF-8 and Latin-1).
  switch (Kind) {
  case TKind::Lines: return LineList.size();
  case TKind::Text: return (Text.size() + 1) / (minLength + 1);
  default: return qsizetype((Size - Start + 1) / (minLength + 1));
  }
}

bool TSourceText::TReader::Next(QAnyStringView &line) {
  qsizetype length = 0;
  qsizetype begin = qsizetype(Pos);
  switch (Source.Kind) {
  case TKind::Lines:
    if (Pos >= Source.LineList.size()) return false;
    line = Source.LineList[qsizetype(Pos++)];
    return true;
  case TKind::Text: {
    qsizetype pos = qsizetype(Pos);
    if (!NextLine(Source.Text.utf16(), Source.Text.size(), pos, length)) return false;
    Pos = pos;
    line = QStringView(Source.Text).sliced(begin, length);
    return true;
  }
  case TKind::Bytes: {
    const char *data = nullptr;
    if (Source.File) {
      if (!NextFromFile(begin, length)) return false;
      data = Piece.constData();
    } else {
      qsizetype pos = qsizetype(Pos);
      if (!NextLine(Source.Bytes.constData(), Source.Bytes.size(), pos, length)) return false;
      Pos = pos;
      data = Source.Bytes.constData();
    }
    if (Source.Latin1)
      line = QLatin1StringView(data + begin, length);
    else
      line = QUtf8StringView(data + begin, length);
    return true;
  }
  }
  return false;
}

bool TSourceText::TReader::NextFromFile(qsizetype &begin, qsizetype &length) {
  for (;;) {
    const char *data = Piece.constData();
    qsizetype i = Begin;
    while (i < End && data[i] != '\n' && data[i] != '\r') ++i;
    // A line ends at its line end (a CR at the end of what was read waits for the next
    // byte, which may be its LF); the last line of the file may have none.
    const bool lineEnd = i < End && (data[i] == '\n' || i + 1 < End || AtEnd);
    if (lineEnd || (AtEnd && Begin < End)) {
      begin = Begin;
      length = i - Begin;
      Begin = lineEnd ? i + 1 : End;
      if (lineEnd && data[i] == '\r' && Begin < End && data[Begin] == '\n') ++Begin;
      return true;
    }
    if (AtEnd || !ReadPiece()) return false;
  }
}

bool TSourceText::TReader::ReadPiece() {
  // The line begun stays, moved to the front; a line longer than the piece makes it
  // larger.
  if (Begin > 0) {
    std::memmove(Piece.data(), Piece.constData() + Begin, size_t(End - Begin));
    End -= Begin;
    Begin = 0;
  }
  if (End == Piece.size()) Piece.resize(std::max(PieceBytes, Piece.size() * 2));
  const qint64 n = Source.File->ReadAt(Pos, Piece.data() + End, Piece.size() - End, ReadError);
  if (n < 0) return false;
  AtEnd = n == 0;
  End += qsizetype(n);
  Pos += n;
  return true;
}

QStringList TSourceText::Lines(QString *error) const {
  if (Kind == TKind::Lines) return LineList;
  QStringList lines;
  TReader reader(*this);
  for (QAnyStringView line; reader.Next(line);) lines << SourceLineText(line);
  if (error) *error = reader.Error();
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
