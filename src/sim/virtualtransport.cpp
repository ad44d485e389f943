/*
 * Bytes the request engine writes are gathered into 9-byte datagrams and submitted to a virtual
 * module in the same process, tagged with this transport's address. The module's ReplyReady signal
 * brings replies back. Only replies with that tag that arrive while the transport is open go into
 * the receive buffer, and DataArrived then tells the engine. Open and Close both empty the send
 * and receive buffers. Single-letter boot commands skip the datagram buffer and reach the module
 * only while it expects them.
 */
#include "sim/virtualtransport.h"

#include "comm/requestengine.h"

#include <algorithm>
#include <cstring>

TVirtualTransport::TVirtualTransport(TRequestEngine &engine, TVirtualModule &module)
    : TByteStreamTransport(engine), module_(&module) {
  Connect();
}

TVirtualTransport::TVirtualTransport(TRequestEngine &engine, const TVirtualModuleIdentity &identity)
    : TByteStreamTransport(engine),
      owned_(std::make_unique<TVirtualModule>(TSystemClock::Instance(), identity)),
      module_(owned_.get()) {
  // A module of its own on the system clock has to tick from a timer, or its queued replies would
  // never be delivered; the other constructor leaves ticking to whoever owns the module.
  module_->StartTicking(1);
  Connect();
}

TVirtualTransport::~TVirtualTransport() = default;

void TVirtualTransport::Connect() {
  connect(module_, &TVirtualModule::ReplyReady, this, &TVirtualTransport::ReplyArrived);
}

bool TVirtualTransport::Open() {
  written_.clear();
  received_.clear();
  open_ = true;
  return true;
}

void TVirtualTransport::Close() {
  open_ = false;
  written_.clear();
  received_.clear();
}

QString TVirtualTransport::OpenErrorText() const {
  return QStringLiteral("The virtual module can not be started.");
}

bool TVirtualTransport::SendDatagram(uint32_t addr, uint8_t frame[9], bool async) {
  // A datagram always starts a new frame, whatever was written before it (a boot
  // command the module did not take, for instance).
  written_.clear();
  return TByteStreamTransport::SendDatagram(addr, frame, async);
}

bool TVirtualTransport::SendBootCommand(const uint8_t *data, uint8_t count) {
  // Bytes of an unfinished datagram are thrown away even when the port is closed, so that they
  // never join the boot command.
  written_.clear();
  if (!open_) return false;
  if (module_->BootCommandsExpected()) {
    // A module that does not expect boot commands gets nothing, and true is still returned, so no
    // answer ever comes back.
    module_->ResetBootCommand(); // every command arrives whole
    module_->SubmitBootBytes(QByteArrayView(reinterpret_cast<const char *>(data), count), false, quintptr(this));
  }
  return true;
}

bool TVirtualTransport::WriteBytes(const uint8_t *data, qint64 count) {
  if (!open_) return false;
  written_.append(reinterpret_cast<const char *>(data), count);
  // For example, 20 bytes written at once submit bytes 0..8 and 9..17 as two datagrams and keep
  // the last 2 for the next write.
  while (written_.size() >= 9) {
    module_->Submit(QByteArrayView(written_.constData(), 9), quintptr(this));
    written_.remove(0, 9);
  }
  return true;
}

qint64 TVirtualTransport::ReadBytes(uint8_t *dest, qint64 maxCount) {
  // A short read leaves the rest of the reply in the buffer for the next call.
  const qint64 n = std::min<qint64>(maxCount, received_.size());
  if (n <= 0) return 0;
  std::memcpy(dest, received_.constData(), size_t(n));
  received_.remove(0, n);
  return n;
}

void TVirtualTransport::ReplyArrived(const QByteArray &reply, quintptr tag) {
  // Several transports can share one module, so replies tagged for another transport are ignored;
  // a reply that arrives after Close is lost.
  if (tag != quintptr(this) || !open_) return;
  received_.append(reply);
  DataArrived();
}

void InstallVirtualModule(TRequestEngine &engine, TVirtualModule &module) {
  TVirtualModule *m = &module;
  // Only the pointer is captured, so every transport this factory makes shares the one module and
  // tells its replies apart by its own tag.
  engine.SetVirtualModuleFactory([m](TRequestEngine &e) -> std::unique_ptr<TTransport> {
    return std::make_unique<TVirtualTransport>(e, *m);
  });
}

void InstallVirtualModule(TRequestEngine &engine, const TVirtualModuleIdentity &identity) {
  // The identity is copied into the factory, and each transport made from it builds and ticks a
  // module of its own.
  engine.SetVirtualModuleFactory([identity](TRequestEngine &e) -> std::unique_ptr<TTransport> {
    return std::make_unique<TVirtualTransport>(e, identity);
  });
}
