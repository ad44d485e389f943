// libFuzzer target for the virtual module's command input: 9-byte datagrams as on a
// serial line, 8-byte commands as in a CAN frame or a USB packet, time passing in
// between (so that a program, motion and the reply queue run), and optionally a
// program of arbitrary words in its memory, started before the commands.
//
// Input: byte 0 selects the start (bit 0: load the next 8 * (byte 1 % 32) bytes as a
// program and run it); then records of one operation byte and its bytes:
//   op % 4 == 0: a datagram of the next 9 bytes as they come;
//   op % 4 == 1: a command of the next 8 bytes;
//   op % 4 == 2: the clock moves on by the next byte in milliseconds;
//   op % 4 == 3: a datagram of the next 8 bytes with its checksum made right.
// Every reply must be 9 bytes; a reply that carries a status (not 134 and 136 type 0,
// which return a word or the version characters) must have its checksum right.

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "lang/instructionset.h"
#include "sim/virtualmodule.h"

namespace {

void Check(bool condition, const char *what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

// command: the command and type bytes sent.
void CheckReply(const TVirtualModule &m, const uint8_t *command, const std::optional<QByteArray> &reply) {
  if (!reply) return;
  Check(reply->size() == 9, "a reply is not 9 bytes");
  const auto *b = reinterpret_cast<const uint8_t *>(reply->constData());
  if (m.InBootLoader() || command[0] == cmdReadProgramMemory || (command[0] == cmdGetFirmwareVersion && command[1] == 0))
    return;
  unsigned s = 0;
  for (int i = 0; i < 8; ++i) s += b[i];
  Check(uint8_t(s) == b[8], "a reply's checksum is wrong");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int argc = 1;
  static char name[] = "fuzz_simdatagram";
  static char *argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  if (size < 2) return 0;
  TVirtualClock clock;
  TVirtualModuleIdentity id;
  id.MemoryWords = 64;
  id.Motors = 1 + data[1] % 3;
  TVirtualModule m(clock, id);
  size_t i = 2;
  if (data[0] & 1) {
    std::vector<std::array<uint8_t, 8>> words;
    for (size_t n = data[1] % 32; n > 0 && i + 8 <= size; --n, i += 8) {
      std::array<uint8_t, 8> w{};
      for (size_t b = 0; b < 8; ++b) w[b] = data[i + b];
      words.push_back(w);
    }
    m.LoadProgram(words);
    static const uint8_t run[8] = {129, 0, 0, 0, 0, 0, 0, 0};
    CheckReply(m, run, m.HandleCommand(QByteArrayView(run, 8)));
  }
  while (i < size) {
    const uint8_t op = data[i++];
    switch (op % 4) {
    case 0:
      if (i + 9 > size) return 0;
      CheckReply(m, data + i + 1, m.HandleDatagram(QByteArrayView(data + i, 9)));
      i += 9;
      break;
    case 1:
      if (i + 8 > size) return 0;
      CheckReply(m, data + i, m.HandleCommand(QByteArrayView(data + i, 8)));
      i += 8;
      break;
    case 2:
      if (i >= size) return 0;
      clock.Advance(data[i++]);
      m.Advance();
      break;
    default: {
      if (i + 8 > size) return 0;
      QByteArray d(reinterpret_cast<const char *>(data + i), 8);
      unsigned s = 0;
      for (char c : d) s += uint8_t(c);
      d.append(char(uint8_t(s)));
      CheckReply(m, data + i + 1, m.HandleDatagram(d));
      i += 8;
    }
    }
  }
  return 0;
}
