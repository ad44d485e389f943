/*
 * Updates a module's firmware over a serial port. RawFirmwareUpdate builds a TRawUpdate, and its
 * Run calls CommonStart. CommonStart asks the running firmware for its type, sends the boot-entry
 * datagram, reopens the port and probes with 'S' to choose one of three loader routines. TLine
 * wraps the descriptor with raw termios settings and reads bounded by deadlines. TRawUpdate
 * carries state between steps: the last 9-byte reply in reply_, fixed-length answers in answer_,
 * text answers in text_, and bootMode_, which records whether the port is switched to 9600 bit/s.
 * A failing step throws TFailure, which Run turns into the result's Failure text before closing
 * the port.
 */
#include "rawhost.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Monotonic time in nanoseconds; every deadline below is measured on it, so changes to the wall
// clock neither stretch nor cut a wait.
int64_t NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// On EINTR, clock_nanosleep writes the remaining time back into t, so the loop resumes with the
// remainder. For example, 1500 ms becomes {1, 500000000}.
void SleepMs(int ms) {
  if (ms <= 0) return;
  timespec t{ms / 1000, long(ms % 1000) * 1'000'000};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) == EINTR) {
  }
}

// Any rate not listed, 9600 included, maps to B9600.
speed_t Speed(int rate) {
  switch (rate) {
  case 4800: return B4800;
  case 19200: return B19200;
  case 38400: return B38400;
  case 57600: return B57600;
  case 115200: return B115200;
  default: return B9600;
  }
}

// The serial port: raw, 8N1, non-blocking, waits by poll().
class TLine {
public:
  ~TLine() { Close(); }
  // Closes any previous descriptor first. O_NOCTTY keeps the port from becoming a controlling
  // terminal, and CLOCAL with CREAD lets it receive without modem lines. The final flush drops
  // bytes queued before the settings took effect.
  bool Open(const std::string &path, int rate) {
    Close();
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return false;
    termios t;
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, Speed(rate));
    cfsetospeed(&t, Speed(rate));
    tcsetattr(fd_, TCSANOW, &t);
    tcflush(fd_, TCIOFLUSH);
    return true;
  }
  // Unread input is discarded before closing; fd_ = -1 makes a second call do nothing.
  void Close() {
    if (fd_ < 0) return;
    tcflush(fd_, TCIFLUSH);
    ::close(fd_);
    fd_ = -1;
  }
  // Changes both directions' rate in place, keeping the raw settings read back by tcgetattr.
  void SetRate(int rate) {
    termios t;
    tcgetattr(fd_, &t);
    cfsetispeed(&t, Speed(rate));
    cfsetospeed(&t, Speed(rate));
    tcsetattr(fd_, TCSANOW, &t);
  }
  void PurgeInput() { tcflush(fd_, TCIFLUSH); }
  void PurgeOutput() { tcflush(fd_, TCOFLUSH); }
  void Drain() { tcdrain(fd_); }
  // Partial writes advance the pointer. On EAGAIN or EINTR it waits up to one second for POLLOUT
  // and retries. It returns false only on any other write error.
  bool Write(const uint8_t *b, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd_, b, n);
      if (w > 0) {
        b += w;
        n -= size_t(w);
        continue;
      }
      if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 1000);
    }
    return true;
  }
  // Exactly n bytes within timeoutMs.
  bool Read(uint8_t *b, size_t n, int timeoutMs) {
    // One deadline covers the whole read, so the chunks that make up n bytes all share timeoutMs.
    const int64_t end = NowNs() + int64_t(timeoutMs) * 1'000'000;
    size_t got = 0;
    while (got < n) {
      if (!WaitReadable(end)) return false;
      const ssize_t r = ::read(fd_, b + got, n - got);
      if (r > 0) got += size_t(r);
    }
    return true;
  }
  // A text answer: complete when the last byte read is a carriage return.
  bool ReadLine(std::string &text, int timeoutMs) {
    // Reads chunks of up to 256 bytes and stops only when a chunk ends in '\r'; a carriage return
    // inside a chunk does not end the answer.
    text.clear();
    const int64_t end = NowNs() + int64_t(timeoutMs) * 1'000'000;
    for (;;) {
      if (!WaitReadable(end)) return false;
      char buf[256];
      const ssize_t r = ::read(fd_, buf, sizeof buf);
      if (r > 0) text.append(buf, size_t(r));
      if (!text.empty() && text.back() == '\r') return true;
    }
  }

private:
  // The remaining time is recomputed on each turn, so a retry after EINTR never runs past endNs.
  // For example, 1.25 s left gives {1, 250000000}.
  bool WaitReadable(int64_t endNs) {
    for (;;) {
      const int64_t left = endNs - NowNs();
      if (left <= 0) return false;
      timespec t{time_t(left / 1'000'000'000), long(left % 1'000'000'000)};
      pollfd p{fd_, POLLIN, 0};
      const int r = ::ppoll(&p, 1, &t, nullptr);
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
  }
  // -1 means closed.
  int fd_ = -1;
};

// Carries a failed step's message from any depth back to the catch in Run.
struct TFailure {
  std::string Text;
};

class TRawUpdate {
public:
  TRawUpdate(const std::string &path, int comBaud, uint8_t address, TRawImage image, const TRawWaits &w,
             const std::function<void(bool)> &mark)
      : path_(path), comBaud_(comBaud), address_(address), im_(std::move(image)), w_(w), mark_(mark) {}

  // Seconds runs from before CommonStart to after the close. Both programming stamps start at 0,
  // so ProgrammingSeconds stays 0 when the erase was never reached.
  TRawResult Run() {
    TRawResult r;
    const int64_t start = NowNs();
    try {
      CommonStart();
      r.Ok = true;
    } catch (const TFailure &f) {
      r.Failure = f.Text;
    }
    line_.Close();
    r.Seconds = double(NowNs() - start) / 1e9;
    r.ProgrammingSeconds = double(programmingEnd_ - programmingStart_) / 1e9;
    return r;
  }

private:
  // Always throws, so callers continue only on success.
  [[noreturn]] void Fail(const std::string &text) { throw TFailure{text}; }
  void Open(int rate) {
    // errno still holds the failed open's error here.
    if (!line_.Open(path_, rate)) Fail("cannot open " + path_ + ": " + std::strerror(errno));
  }
  void Pause() { SleepMs(w_.PauseMs); }
  void ProgrammingStarts() {
    programmingStart_ = NowNs();
    if (mark_) mark_(true);
  }
  void ProgrammingEnded() {
    programmingEnd_ = NowNs();
    if (mark_) mark_(false);
  }

  // ---- Datagrams ----
  bool Request(uint8_t addr, uint8_t cmd, uint8_t type, uint8_t motor, uint32_t value, int timeoutMs) {
    // Datagram layout: address, command, type, motor, the value big-endian, then a checksum byte
    // equal to the low byte of the sum of the first eight bytes. For example, bytes summing to
    // 0x1A3 give 0xA3. The 9-byte reply lands in reply_.
    uint8_t d[9] = {addr, cmd, type, motor, uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                    uint8_t(value), 0};
    unsigned sum = 0;
    for (int i = 0; i < 8; ++i) sum += d[i];
    d[8] = uint8_t(sum);
    return line_.Write(d, 9) && line_.Read(reply_, 9, timeoutMs);
  }
  // The reply's value, big-endian in bytes 4 to 7.
  uint32_t ReplyValue() const {
    return uint32_t(reply_[4]) << 24 | uint32_t(reply_[5]) << 16 | uint32_t(reply_[6]) << 8 | reply_[7];
  }
  void BootRequest(uint8_t cmd, uint8_t type, uint8_t motor, uint32_t value, const char *failText,
                   bool needsDone = false) {
    // Commands 200 and 203 wait LongDatagramMs, all others DatagramMs. With needsDone, reply byte
    // 2 must also be 100.
    const int timeout = cmd == 200 || cmd == 203 ? w_.LongDatagramMs : w_.DatagramMs;
    if (!Request(1, cmd, type, motor, value, timeout) || (needsDone && reply_[2] != 100)) Fail(failText);
  }

  // ---- Boot commands ----
  // Boot command mode: the port at 9600 bit/s.
  void EnterBootMode() {
    // The rate is switched only on a real change; CommonStart and NewRate clear bootMode_ whenever
    // they reopen the port at another rate.
    if (bootMode_) return;
    line_.SetRate(9600);
    bootMode_ = true;
  }
  void LeaveBootMode() {
    if (!bootMode_) return;
    line_.SetRate(comBaud_);
    bootMode_ = false;
  }
  // Every text command enters boot mode, so it goes out at 9600; a negative timeout selects
  // BootCommandMs.
  bool Text(std::initializer_list<uint8_t> bytes, int timeoutMs = -1) {
    EnterBootMode();
    const std::vector<uint8_t> b(bytes);
    return line_.Write(b.data(), b.size()) && line_.ReadLine(text_, timeoutMs < 0 ? w_.BootCommandMs : timeoutMs);
  }
  void TextOrFail(std::initializer_list<uint8_t> bytes, const char *failText) {
    if (!Text(bytes)) Fail(failText);
  }
  // Reads exactly n answer bytes into answer_, which holds at most four.
  bool Fixed(uint8_t command, size_t n) {
    EnterBootMode();
    return line_.Write(&command, 1) && line_.Read(answer_, n, w_.BootCommandMs);
  }
  int PageSize() {
    if (!Text({'p'})) Fail("Could not read the page size!");
    // The page size comes back as decimal text.
    return std::atoi(text_.c_str());
  }

  void CommonStart() {
    Open(comBaud_);
    // The running firmware's type: a module of type 1161 has the datagram boot loader.
    int identifyMs = w_.BootCommandMs;
    // A reply naming 1161 shortens the later 'S' probe to UnansweredIdentifyMs.
    if (Request(address_, 136, 0, 0, 0, w_.DatagramMs) && std::memcmp(reply_ + 1, "1161", 4) == 0)
      identifyMs = w_.UnansweredIdentifyMs;
    // Same checksum rule as Request; no reply is read for this datagram.
    uint8_t entry[9] = {address_, 242, 0x55, 0xAA, 0x42, 0x4F, 0x4F, 0x54, 0};
    unsigned sum = 0;
    for (int i = 0; i < 8; ++i) sum += entry[i];
    entry[8] = uint8_t(sum);
    line_.Write(entry, 9);
    // Drain lets the datagram leave before the close flushes the port.
    line_.Drain();
    line_.Close();
    // The port reopens at comBaud_, so bootMode_ is cleared and the next Text switches to 9600
    // again.
    bootMode_ = false;
    SleepMs(w_.SerialReopenMs);
    SleepMs(w_.BootEntryMs);
    Open(comBaud_);

    // Yields 8 or 32 for the two text loaders, and 0 when 'S' is unanswered or names neither.
    auto identify = [&] {
      if (!Text({'S'}, identifyMs)) return 0;
      if (text_.find("VRAXBOOT") != std::string::npos) return 8;
      return text_.find("VRAX-ARM") != std::string::npos ? 32 : 0;
    };
    int kind = identify();
    // Before the retry the rate goes to comBaud_ and back to 9600, because Text re-enters boot
    // mode. A kind of 0 after both tries selects the datagram loader.
    if (kind == 0) {
      Pause();
      LeaveBootMode();
      kind = identify();
    }
    if (kind == 8) Boot8();
    else if (kind == 32) Boot32();
    else Datagram();
  }

  // ---- 8-bit boot loader (VRAX-1160: 128 KB, page size from "p") ----
  void Address8(uint32_t byteAddress, const char *failText) {
    // The loader addresses 16-bit words, high byte first; byte address 0x1F800 becomes word
    // 0xFC00.
    const uint32_t w = byteAddress / 2;
    TextOrFail({'A', uint8_t(w >> 8), uint8_t(w)}, failText);
  }
  void Verify8(uint32_t first, uint32_t last) {
    // last is inclusive. Each 'R' returns a word high byte first, compared with the image's pair
    // at i and i + 1.
    for (uint32_t i = first; i <= last; i += 2) {
      if (!Fixed('R', 2)) Fail("Verify error (2)!");
      if (answer_[1] != im_.Data[i] || answer_[0] != im_.Data[i + 1]) Fail("Verify error (3)!");
    }
  }
  void Boot8() {
    std::vector<uint8_t> &d = im_.Data;
    if (!Fixed('a', 2)) Fail("Could not detect the device type!");
    if (answer_[0] != 0x50 || answer_[1] != 0x01) Fail("not the boot loader of VRAX-1160");
    // If the image ends below 129022, the two marker bytes are placed into the image so the marker
    // page can carry them.
    const uint32_t marker = 129022, markerPage = 0x1F800;
    if (im_.End < marker) {
      d[marker] = 0x5A;
      d[marker + 1] = 0xA5;
    }
    const uint32_t P = uint32_t(PageSize());
    ProgrammingStarts();
    // 'A' 0 0 sets address 0 before the erase.
    if (!Text({'A', 0, 0}) || !Text({'e'})) Fail("Erase unsuccessful!");
    Address8(im_.Start, "Programming error (1)!");
    // If End passes the start of the page just below markerPage, End is set to markerPage.
    if (markerPage - P < im_.End) im_.End = markerPage;
    uint32_t s = im_.Start, pos = im_.Start;
    // 'C' fills the loader's page buffer. At each page boundary, 'm' writes the buffer to the page
    // starting at s, and the address moves on. For example, with P = 256, pos 254 completes the
    // page from 0.
    for (; pos < im_.End; pos += 2) {
      TextOrFail({'C', d[pos], d[pos + 1]}, "Programming error (2)!");
      if ((pos + 2) % P == 0) {
        Address8(s, "Programming error (3)!");
        TextOrFail({'m'}, "Programming error (4)!");
        Address8(pos + 2, "Programming error (5)!");
        s = pos + 2;
      }
    }
    // pos is the first address not sent; a partly filled last page is written from s.
    const uint32_t end = pos;
    if (end % P != 0) {
      Address8(s, "Programming error (6)!");
      TextOrFail({'m'}, "Programming error (7)!");
    }
    // The marker page is written separately only when the main loop ended at or below its start.
    // It is filled from its start through the marker.
    const uint32_t page = markerPage - P;
    const bool markerWritten = end <= page;
    if (markerWritten) {
      Address8(page, "Programming error (8)!");
      for (uint32_t a = page; a <= marker; a += 2) TextOrFail({'C', d[a], d[a + 1]}, "Programming error (9)!");
      Address8(page, "Programming error (10)!");
      TextOrFail({'m'}, "Programming error (11)!");
    }
    Address8(im_.Start, "Verify error (1)");
    Verify8(im_.Start, end - 2);
    if (markerWritten) {
      Address8(page, "Verify error (1)");
      Verify8(page, marker);
    }
    // The answer to 'x' is not checked.
    Text({'x'});
    ProgrammingEnded();
  }

  // ---- 32-bit boot loader (VRAX-1410: 128 KB, the marker in the last word) ----
  void Address32(uint32_t a, const char *failText) {
    // The 32-bit address, sent big-endian.
    TextOrFail({'A', uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)}, failText);
  }
  void Word32(uint32_t w, const char *failText) {
    const std::vector<uint8_t> &d = im_.Data;
    // Sends the image's little-endian word most significant byte first.
    TextOrFail({'C', d[w + 3], d[w + 2], d[w + 1], d[w]}, failText);
  }
  void Verify32(uint32_t w) {
    Pause();
    if (!Fixed('R', 4)) Fail("Verify error (2)!");
    const std::vector<uint8_t> &d = im_.Data;
    if (answer_[0] != d[w + 3] || answer_[1] != d[w + 2] || answer_[2] != d[w + 1] || answer_[3] != d[w])
      Fail("Verify error (3)!");
  }
  void Boot32() {
    std::vector<uint8_t> &d = im_.Data;
    // S is the 128 KB flash size; FlashBase is added to image offsets to form the loader's
    // addresses.
    const uint32_t base = im_.FlashBase, S = 0x20000;
    Pause();
    if (!Fixed('a', 2)) Fail("Could not detect the device type!");
    if (answer_[0] != 0x10 || answer_[1] != 0x00) Fail("not the boot loader of VRAX-1410");
    Pause();
    bool restarts = false;
    Text({'V'});
    // The second character of the 'V' text is compared as a character. An answer to 'u' starting
    // with '1' sets restarts, so Restart runs after 'x'.
    if (text_.size() >= 2 && text_[0] == '3' && text_[1] > '2') {
      Text({'u'});
      restarts = !text_.empty() && text_[0] == '1';
    }
    Pause();
    const uint32_t P = uint32_t(PageSize());
    Pause();
    ProgrammingStarts();
    if (!Text({'e'})) Fail("Erase unsuccessful!");
    Pause();
    Address32(base + im_.Start, "Programming error (1)!");
    // For an image ending before the last word, the marker is placed there, least significant byte
    // first.
    if (im_.End < S - 4) {
      const uint32_t marker = 0x4B41504Cu;
      for (int i = 0; i < 4; ++i) d[S - 4 + uint32_t(i)] = uint8_t(marker >> (8 * i));
      if (S - P < im_.End) im_.End = S - 1;
    }
    uint32_t s = im_.Start, w = im_.Start;
    // Paging works as in Boot8, in 4-byte steps.
    for (; w < im_.End; w += 4) {
      Pause();
      Word32(w, "Programming error (2)!");
      if ((w + 4) % P == 0) {
        Pause();
        Address32(base + s, "Programming error (3)!");
        Pause();
        TextOrFail({'m'}, "Programming error (4)!");
        Pause();
        Address32(base + w + 4, "Programming error (5)!");
        s = w + 4;
      }
    }
    const uint32_t end = w;
    if (end % P != 0) {
      Pause();
      Address32(base + s, "Programming error (6)!");
      Pause();
      TextOrFail({'m'}, "Programming error (7)!");
    }
    // When the main loop stopped at or below the last page's start, only the marker word is sent,
    // and then the page is written from S - P.
    const bool lastPage = end <= S - P;
    if (lastPage) {
      Address32(S + base - 4, "Programming error (8)!");
      Pause();
      Word32(S - 4, "Programming error (9)!");
      Pause();
      Address32(S + base - P, "Programming error (10)!");
      Pause();
      TextOrFail({'m'}, "Programming error (11)!");
    }
    Pause();
    Address32(base + im_.Start, "Verify error (1)!");
    for (uint32_t v = im_.Start; v < end; v += 4) Verify32(v);
    if (lastPage) {
      Pause();
      Address32(base + S - 4, "Verify error (1)!");
      Verify32(S - 4);
    }
    Pause();
    Text({'x'});
    ProgrammingEnded();
    if (restarts) Restart();
  }

  // ---- Datagram boot loader (VRAX-1161) ----
  void NewRate(int rate) {
    // Both queues are purged before the close, and input again after the reopen and settle wait,
    // so bytes from the old rate are not read as replies.
    bootMode_ = false;
    line_.PurgeInput();
    line_.PurgeOutput();
    line_.Close();
    SleepMs(w_.BaudSwitchMs);
    Open(rate);
    SleepMs(w_.BaudSwitchMs);
    line_.PurgeInput();
  }
  void Datagram() {
    bool reached = false;
    // Tries 115200, then 9600, with two version requests each, and stops at the first reply.
    for (int rate : {115200, 9600}) {
      NewRate(rate);
      for (int attempt = 0; attempt < 2 && !reached; ++attempt) {
        SleepMs(w_.BaudProbeMs);
        reached = Request(1, 136, 0, 0, 0, w_.DatagramMs);
      }
      if (reached) break;
    }
    if (!reached) Fail("Cannot get boot loader version info");
    if (std::memcmp(reply_ + 1, "1161", 4) != 0) Fail("Module type and file version do not match!");
    BootRequest(206, 0, 0, 0, "Could not read the page size!");
    // The page size is in the low 16 bits. Zero is rejected before r % P can divide by it.
    const uint32_t P = ReplyValue() & 0xFFFF;
    if (P == 0) Fail("Page size is zero!");
    BootRequest(206, 1, 0, 0, "Could not read the memory start address!");
    const uint32_t F = ReplyValue();
    BootRequest(206, 2, 0, 0, "Could not read the memory size!");
    // Rejects the image when the memory size minus Start is below the length End - Start + 1.
    if (ReplyValue() - im_.Start < im_.End - im_.Start + 1) Fail("Application to large!");
    ProgrammingStarts();
    BootRequest(200, 0, 0, 0, "Erase not successful!");
    Pause();
    // g is the flash address of the page being filled and r the byte offset within it. Each word
    // goes to buffer index r / 4, split over the type and motor bytes. Command 202 writes the
    // buffer to g after each full page or the last word. For example, with P = 256, after 64 words
    // the page goes to F and g becomes F + 256.
    uint32_t g = F, r = 0;
    const std::vector<uint8_t> &d = im_.Data;
    for (uint32_t w = im_.Start; w < im_.End; w += 4) {
      const uint32_t index = r / 4;
      // The word is assembled little-endian from the image.
      const uint32_t word = uint32_t(d[w]) | uint32_t(d[w + 1]) << 8 | uint32_t(d[w + 2]) << 16 |
                            uint32_t(d[w + 3]) << 24;
      BootRequest(201, uint8_t(index), uint8_t(index >> 8), word, "Programming error (1)!");
      Pause();
      r += 4;
      if (r % P == 0 || w + 4 >= im_.End) {
        BootRequest(202, 0, 0, g, "Programming error (2)!");
        Pause();
        g += P;
        r = 0;
      }
    }
    Pause();
    uint32_t sum = 0;
    // Byte sum over Start through End inclusive, compared with the checksum that command 203
    // returns.
    for (uint32_t a = im_.Start; a <= im_.End; ++a) sum += d[a];
    BootRequest(203, 0, 0, F + im_.End - im_.Start, "Checksum read error!");
    if (ReplyValue() != sum) Fail("Checksum error");
    Pause();
    // Length and checksum are stored with command 208, types 0 and 1. Each must report status 100,
    // as must the start command 205.
    BootRequest(208, 0, 0, im_.End - im_.Start + 1, "Length write error!", true);
    Pause();
    BootRequest(208, 1, 0, sum, "Checksum write error!", true);
    Pause();
    Pause();
    BootRequest(205, 0, 0, 0, "Application start error!", true);
    ProgrammingEnded();
    Restart();
  }

  // The port closed while the new firmware starts.
  void Restart() {
    // RestartMs gives the new firmware time to start before the port reopens at comBaud_.
    line_.Close();
    SleepMs(w_.RestartMs);
    Open(comBaud_);
  }

  std::string path_;
  int comBaud_;
  uint8_t address_;
  TRawImage im_;
  TRawWaits w_;
  TLine line_;
  bool bootMode_ = false;
  uint8_t reply_[9] = {};
  uint8_t answer_[4] = {};
  std::string text_;
  std::function<void(bool)> mark_;
  int64_t programmingStart_ = 0, programmingEnd_ = 0;
};

} // namespace

TRawResult RawFirmwareUpdate(const std::string &path, int comBaud, uint8_t address, TRawImage image,
                             const TRawWaits &waits, const std::function<void(bool)> &mark) {
  // The image is moved into the updater, which may set marker bytes in Data and change End.
  return TRawUpdate(path, comBaud, address, std::move(image), waits, mark).Run();
}
