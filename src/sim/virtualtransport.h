#pragma once
// Connection type 8, "virtual module": the transport of the request engine whose
// bytes go to a virtual module in the same process.  It behaves like the serial
// port: datagrams leave with their checksum as 9 bytes, the module answers only its
// own address, and the reply comes back later, from the event loop, after the
// module's latency, through the byte-stream receive path of the engine.  Bytes
// written while the transport is closed are lost, as on a closed port.

#include "comm/transport.h"
#include "sim/virtualmodule.h"

#include <QByteArray>

#include <memory>

class TRequestEngine;

class TVirtualTransport : public TByteStreamTransport {
  Q_OBJECT
public:
  // A transport over a module that the caller owns; it must outlive the transport.
  TVirtualTransport(TRequestEngine &engine, TVirtualModule &module);
  // A transport over a module of its own, on the system clock in real time.
  TVirtualTransport(TRequestEngine &engine, const TVirtualModuleIdentity &identity);
  ~TVirtualTransport() override;

  TVirtualModule &Module() { return *module_; }

  bool Open() override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  QString OpenErrorText() const override;
  bool SendDatagram(uint32_t addr, uint8_t frame[9], bool async) override;
  // Single-letter boot commands reach a module that runs a boot loader speaking them
  // and are answered as on a serial line; any other module never answers them, and
  // they do not mix with the datagrams that follow (a real module's receiver drops
  // them after a pause).
  bool SendBootCommand(const uint8_t *data, uint8_t count) override;

  bool WriteBytes(const uint8_t *data, qint64 count) override;
  void PurgeInput() override { received_.clear(); }
  void PurgeOutput() override { written_.clear(); }

  qint64 BytesWaiting() const override { return received_.size(); }
  qint64 ReadBytes(uint8_t *dest, qint64 maxCount) override;

private:
  void Connect();
  void ReplyArrived(const QByteArray &reply, quintptr tag);

  std::unique_ptr<TVirtualModule> owned_;
  TVirtualModule *module_;
  bool open_ = false;
  QByteArray written_;   // bytes of a datagram not yet complete
  QByteArray received_;  // reply bytes waiting for the engine
};

// Registers connection type 8 with the engine: a transport over the given module,
// which must outlive the engine.
void InstallVirtualModule(TRequestEngine &engine, TVirtualModule &module);
// Registers connection type 8 with a module made by the transport (the workbench's
// embedded module), on the system clock in real time.
void InstallVirtualModule(TRequestEngine &engine, const TVirtualModuleIdentity &identity = {});
