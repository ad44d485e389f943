#pragma once
// Virtual modules behind a KORVO adapter, or one virtual module with its own USB
// port, on a pseudo-terminal that the workbench opens as the adapter's FTDI device
// (TStreamFtdiLayer).  The front-end speaks the adapter's side of the KORVO packet
// protocol: it acknowledges every good packet with 06 and refuses a damaged one with
// 15, answers the version request, and forwards
//   - CAN frames (packet 51) to the module whose CAN ID is the frame's identifier;
//     the reply goes back as packet 68 with the module's CAN reply ID: seven data
//     bytes (module address, status, command, value), or the eight bytes of the
//     stored word or version characters for 134 and 136 type 0, as on a CAN bus;
//   - I2C writes (packet 49) to the module whose address is the I2C address byte
//     shifted right by one; a read request (packet 50) returns its last reply
//     (bytes 1..8 of the reply datagram) as packet 66;
//   - RS-485 bytes (packet 59) as a byte stream to every module (each answers only
//     its own address); the replies wait until the host fetches them (packet 60,
//     answered by packet 76 with every byte received since the last fetch);
//   - in direct-USB mode, packet 224 (8 datagram bytes) to the one module, answered
//     by packet 225 with bytes 1..8 of its reply.
// A version request is answered by the version packet first and then its
// acknowledge, so that the host has the version when it sees the acknowledge.
//
// Boot loaders of single-letter commands (a module in one takes them raw):
//   - CAN: a frame on the boot identifier 2046 or the module's CAN identifier is one
//     boot command; the answer's first eight bytes come back as packet 68;
//   - I2C: a write to the boot loader's address byte FE is one boot command; a read
//     from FF returns the answer, padded with zeros to the nine bytes the host asks for;
//   - RS-485: the bytes go to the boot loader as they are, its answers wait for the
//     next fetch like replies.
// A module in the datagram boot loader takes CAN frames on identifier 1, RS-485
// datagrams at address 1 and I2C writes to address byte 0 (the host's address 1 with
// its lowest bit cleared).

#include "comm/korvopacket.h"
#include "sim/ptyport.h"
#include "sim/virtualmodule.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>

class TKorvoFrontEnd : public QObject {
  Q_OBJECT
public:
  enum TKind { kAdapter, kDirectUsb };
  // The modules must outlive the front-end.  In direct-USB mode the first module is
  // the one on the port.
  TKorvoFrontEnd(QList<TVirtualModule *> modules, TKind kind = kAdapter, QObject *parent = nullptr);
  ~TKorvoFrontEnd() override;

  bool Open(const QString &linkPath = {}) { return port_.Open(linkPath); }
  void Close() { port_.Close(); }
  bool IsOpen() const { return port_.IsOpen(); }
  QString Path() const { return port_.Path(); }
  QString LinkPath() const { return port_.LinkPath(); }
  QString ErrorText() const { return port_.ErrorText(); }

  // The version text the adapter reports (major.minor).
  QByteArray VersionText = "2.6";
  // Packets received with a bad checksum or length (refused with 15).
  int RefusedPackets() const { return refused_; }

  // Bytes the host wrote, in order (the pty hands them over here; tests and the fuzz
  // target call it directly).
  void Received(const QByteArray &bytes);

private:
  enum TRoute : quintptr { rtCan = 0, rtIic = 1, rtRs485 = 2, rtUsb = 3 };
  static constexpr quintptr WholeReply = 4;
  static uint8_t IicAddress(const TVirtualModule &m);
  void Packet(uint8_t code, const QByteArray &data);
  void Reply(const QByteArray &reply, quintptr tag);
  void Send(uint8_t code, const QByteArray &data) { port_.Write(korvo::EncodePacket(code, data)); }
  quintptr Tag(TRoute r) const { return quintptr(this) | r; }

  QList<TVirtualModule *> modules_;
  TKind kind_;
  TPtyPort port_;
  TKORVOReceiver receiver_;
  bool canOn_ = false;
  QByteArray rs485Out_;                   // bytes the host wrote on RS-485, not yet a datagram
  qint64 rs485LastMs_ = 0;                // when the last of them came (a pause drops them)
  QByteArray rs485In_;                    // replies waiting for the next fetch
  QHash<uint8_t, QByteArray> iicReplies_; // last reply per I2C address byte (bit 0 clear)
  QHash<TVirtualModule *, uint8_t> iicAwaiting_; // I2C address byte of each module's last command
  QByteArray iicBootAnswer_;              // the boot loader's last answer on I2C
  bool iicBootAnswered_ = false;
  int refused_ = 0;
};
