/*
 * Programs a firmware image through the datagram boot loader at module address 1. Run does every
 * step in order: it finds the serial rate that reaches the boot loader, recognises the version
 * reply, checks the model, and reads the page size, flash start and flash size. It then erases,
 * streams 32-bit words into the page buffer and commits each page, compares the module's byte sum
 * with the image checksum, stores length and checksum, and starts the application. Every request
 * goes through Request, and its reply lands in the engine's shared reply fields, so each value
 * must be read before the next request overwrites it.
 */
#include "firmware/datagramflow.h"

#include "comm/requestengine.h"
#include "firmware/flashjob.h"
#include "lang/instructionset.h"
#include "modules/bootdevices.h"

#include <span>

namespace {

constexpr uint32_t BootAddress = 1; // the datagram boot loader's module address
// StoreOrFail requires this value in byte 2 of the reply.
constexpr uint8_t StatusOk = 100;

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Eight upper-case hex digits with leading zeros, e.g. 0x1A2B gives "00001A2B".
QString Hex8(uint32_t v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper(); }

} // namespace

bool TDatagramBootFlow::Request(uint8_t instruction, uint8_t type, uint8_t motor, uint32_t value) {
  // The 32-bit value goes out with its bits unchanged, reinterpreted as signed.
  return job_.Engine().SendKAPLAndWait(BootAddress, instruction, type, motor, int32_t(value));
}

void TDatagramBootFlow::RequestOrFail(uint8_t instruction, uint8_t type, uint8_t motor, uint32_t value,
                                      const char *failText) {
  if (!Request(instruction, type, motor, value)) job_.Fail(failText);
}

void TDatagramBootFlow::StoreOrFail(uint8_t instruction, uint8_t type, uint8_t motor, uint32_t value,
                                    const char *failText) {
  // An answered request still fails unless its status byte is 100.
  if (!Request(instruction, type, motor, value) || job_.Engine().KAPLReply[2] != StatusOk) job_.Fail(failText);
}

void TDatagramBootFlow::Run(const QString &unreachableText) {
  TRequestEngine &e = job_.Engine();
  TFirmwareImage &im = job_.Image();
  job_.SetProgress(0);
  // Progress counts image bytes; the write loop sets it to the number of bytes sent so far.
  job_.SetProgressMaximum(int(im.ProgEnd - im.ProgStart));

  // Reach the boot loader: at 115200 bit/s, then at 9600 bit/s on the serial port.
  bool reached = false;
  // Each rate gets up to two version requests, each after BaudProbeMs; the outer break leaves the
  // rate that answered set on the engine.
  for (int rate : {115200, 9600}) {
    e.SetNewBootBaudrate(rate);
    for (int attempt = 0; attempt < 2 && !reached; ++attempt) {
      job_.Wait(job_.Timings.BaudProbeMs);
      reached = Request(136, 0, 0, 0);
    }
    if (reached) break;
  }
  // An empty unreachableText keeps the default message.
  if (!reached)
    job_.Fail(unreachableText.isEmpty() ? QStringLiteral("Cannot get boot loader version info") : unreachableText);

  // Identify.
  uint8_t reply[9];
  // The reply is copied because every later request overwrites KAPLReply.
  std::copy(e.KAPLReply, e.KAPLReply + 9, reply);
  const uint8_t *c = reply + 1;
  QString text;
  const QByteArray code(reinterpret_cast<const char *>(c), 3);
  if (((IsDigit(c[0]) || c[0] == 'C') && IsDigit(c[1]) && IsDigit(c[2])) || code == "???")
    text = QStringLiteral("VRAX-") + VersionDisplayText(std::span<const uint8_t>(reply, 9));
  else if (code == "QVX")
    text = QStringLiteral("Vesk ") + QString::fromLatin1(reinterpret_cast<const char *>(c + 3), 5);
  else
    job_.Fail("Module type not recognized");
  const qsizetype b = text.indexOf(QLatin1Char('B'));
  // The device type is the text before its first 'B'; a text without 'B' gives an empty type.
  const QString deviceType = b < 0 ? QString() : text.left(b);
  job_.SetDeviceType(deviceType);

  // The model check runs also with NoCheck.
  if (!TypeCharsFitImage(VersionTypeChars(c), im.DeviceAndVersion, DatagramBootPair.BootType,
                         DatagramBootPair.ImageModel))
    job_.Fail(FlashText::Mismatch);

  RequestOrFail(206, 0, 0, 0, "Could not read the page size!");
  // Only the low 16 bits count; zero must fail because the write loop divides by it (r % P).
  const uint32_t P = uint32_t(e.KAPLReplyValue) & 0xFFFF;
  if (P == 0) job_.Fail("Page size is zero!");
  RequestOrFail(206, 1, 0, 0, "Could not read the memory start address!");
  const uint32_t F = uint32_t(e.KAPLReplyValue);
  RequestOrFail(206, 2, 0, 0, "Could not read the memory size!");
  const uint32_t size = uint32_t(e.KAPLReplyValue);
  // The image length ProgEnd - ProgStart + 1 must fit between ProgStart and the flash size. For
  // size 40000 hex, ProgStart 0 and ProgEnd 3FFFF hex, 40000 < 40000 is false, so the image fits.
  if (size - im.ProgStart < im.ProgEnd - im.ProgStart + 1) job_.Fail("Application to large!");

  job_.SetStatus(FlashText::Erasing);
  RequestOrFail(200, 0, 0, 0, "Erase not successful!");
  job_.Pause();

  // The image goes to the flash start, page by page.
  job_.SetStatus(FlashText::Writing);
  // g is the flash address of the page being filled, r the bytes already in its buffer.
  uint32_t g = F, r = 0;
  for (uint32_t w = im.ProgStart; w < im.ProgEnd; w += 4) {
    const uint32_t index = r / 4;
    // The word's index in the page is split over type (low byte) and motor (high byte): r = 408
    // hex gives index 102 hex, type 2, motor 1.
    RequestOrFail(201, uint8_t(index), uint8_t(index >> 8), im.Word32(w), "Programming error (1)!");
    job_.Pause();
    r += 4;
    // The page is committed when full (P = 256 after 64 words) or after the image's last word, so
    // a partial last page is still written.
    if (r % P == 0 || w + 4 >= im.ProgEnd) {
      RequestOrFail(202, 0, 0, g, "Programming error (2)!");
      job_.Pause();
      g += P;
      r = 0;
    }
    job_.SetProgress(int(w + 4 - im.ProgStart));
  }

  job_.SetStatus(FlashText::CheckingChecksum);
  job_.Pause();
  // The sum runs up to the flash address that corresponds to ProgEnd, since the image was placed
  // at F.
  RequestOrFail(203, 0, 0, F + im.ProgEnd - im.ProgStart, "Checksum read error!");
  const uint32_t moduleSum = uint32_t(e.KAPLReplyValue);
  if (moduleSum != im.NewChecksum)
    job_.Fail(QStringLiteral("Checksum error: ") + Hex8(moduleSum) + QStringLiteral(" / ") + Hex8(im.NewChecksum));

  job_.SetStatus(FlashText::WritingChecksum);
  job_.Pause();
  const uint32_t length = im.ProgEnd - im.ProgStart + 1;
  // Info-page models store length and checksum as words 126 and 127 of a page buffer committed to
  // DatagramInfoPage; the others take them through instruction 208.
  if (IsDatagramInfoPageModel(deviceType)) {
    StoreOrFail(201, 126, 0, length, "Checksum write error (2)!");
    job_.Pause();
    StoreOrFail(201, 127, 0, im.NewChecksum, "Checksum write error (3)!");
    job_.Pause();
    StoreOrFail(202, 0, 0, DatagramInfoPage, "Checksum write error (4)!");
    job_.Pause();
  } else {
    StoreOrFail(208, 0, 0, length, "Length write error!");
    job_.Pause();
    StoreOrFail(208, 1, 0, im.NewChecksum, "Checksum write error!");
    job_.Pause();
  }

  job_.SetStatus(FlashText::StartingApplication);
  job_.Pause();
  StoreOrFail(205, 0, 0, 0, "Application start error!");

  // The serial port is closed while the module restarts, then reopened.
  if (job_.Serial()) job_.ReopenAfter(job_.Timings.RestartMs, true);
  job_.SetStatus(FlashText::Successful);
}
