/*
 * Sends byte-stream datagrams with their checksum and boot commands raw, hands arrivals to the
 * engine's stream path, and maps connection types to built-in transport factories.
 */
#include "comm/transport.h"

#include "comm/korvotransport.h"
#include "comm/requestengine.h"
#include "comm/serialtransport.h"
#include "core/globalsettings.h"

bool TByteStreamTransport::SendDatagram(uint32_t addr, uint8_t frame[9], bool async) {
  frame[8] = DatagramChecksum(frame);
  // Leftover bytes are dropped first, so the nine bytes StreamDataReady takes next belong to this
  // reply.
  PurgeInput();
  WriteBytes(frame, 9);
  return true;
}

bool TByteStreamTransport::SendBootCommand(const uint8_t *data, uint8_t count) {
  return WriteBytes(data, count);
}

void TByteStreamTransport::DataArrived() { engine_.StreamDataReady(*this); }

TTransportFactory BuiltInTransportFactory(uint8_t connectionType) {
  switch (connectionType) {
  case ctSerial:
    return [](TRequestEngine &e) -> std::unique_ptr<TTransport> { return std::make_unique<TSerialTransport>(e); };
  case ctKorvoCAN:
  case ctKorvoIIC:
  case ctUSBDirect:
  case ctKorvoRS485:
    // The captured type lets one KORVO class serve all four kinds.
    return [connectionType](TRequestEngine &e) -> std::unique_ptr<TTransport> {
      return std::make_unique<TKorvoTransport>(e, connectionType);
    };
  default: return nullptr;
  }
}
