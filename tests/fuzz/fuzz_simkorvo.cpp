// libFuzzer target for the KORVO front-end of the virtual modules: the bytes a host
// writes to the adapter (packets of any kind, damaged or split anywhere), with two
// modules behind it, time passing between the pieces so that replies are sent.
//
// Input: byte 0 selects adapter or direct-USB mode; the rest arrives in pieces whose
// ends come from the data (a byte below 0x20 after 0xFE ends one), and every piece is
// followed by 5 ms of module time.  No input may crash or hang the front-end.

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

#include "sim/korvofrontend.h"
#include "sim/virtualmodule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int argc = 1;
  static char name[] = "fuzz_simkorvo";
  static char *argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  if (size < 1) return 0;
  TVirtualClock clock;
  TVirtualModuleIdentity a, b;
  a.Address = 1;
  b.Address = 4;
  b.CanId = 4;
  b.CanReplyId = 5;
  TVirtualModule ma(clock, a), mb(clock, b);
  TKorvoFrontEnd front({&ma, &mb}, (data[0] & 1) ? TKorvoFrontEnd::kDirectUsb : TKorvoFrontEnd::kAdapter);
  size_t i = 1;
  while (i < size) {
    size_t j = i;
    while (j < size && !(data[j] == 0xFE && j + 1 < size && data[j + 1] < 0x20)) ++j;
    front.Received(QByteArray(reinterpret_cast<const char *>(data + i), qsizetype(j - i)));
    clock.Advance(5);
    ma.Advance();
    mb.Advance();
    QCoreApplication::processEvents();
    i = j + 2;
  }
  return 0;
}
