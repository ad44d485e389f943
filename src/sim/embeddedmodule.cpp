/*
 * Builds the built-in virtual module's identity and per-motor loads from the VirtualModule
 * settings section, and registers a factory that creates each virtual connection from them.
 */
#include "sim/embeddedmodule.h"

#include "comm/requestengine.h"
#include "core/globalsettings.h"
#include "sim/virtualtransport.h"

#include <optional>

namespace {

std::optional<int> Number(const TIniDocument &ini, const QString &key, int min, int max) {
  const std::optional<QString> text = ini.Value(QStringLiteral("VirtualModule"), key);
  if (!text) return std::nullopt;
  bool ok = false;
  const int v = text->toInt(&ok);
  // A key that is missing, not an integer or out of range gives nothing, so the caller keeps its
  // default.
  if (!ok || v < min || v > max) return std::nullopt;
  return v;
}

} // namespace

TEmbeddedModuleSetup ReadEmbeddedModuleSetup(const TIniDocument &ini) {
  TEmbeddedModuleSetup setup;
  // Only a version of exactly eight characters is taken, converted as Latin-1.
  if (const std::optional<QString> v = ini.Value(QStringLiteral("VirtualModule"), QStringLiteral("Version"));
      v && v->size() == 8)
    setup.Identity.Version = v->toLatin1();
  if (const auto m = Number(ini, QStringLiteral("Motors"), 1, 6)) setup.Identity.Motors = *m;
  if (const auto n = Number(ini, QStringLiteral("LoadNoise"), 0, 100)) setup.Identity.LoadNoisePercent = *n;
  for (int i = 0; i < 6; ++i)
    if (const auto l = Number(ini, QStringLiteral("Load%1").arg(i), 0, 1023)) setup.Loads[size_t(i)] = *l;
  return setup;
}

void InstallEmbeddedModule(TRequestEngine &engine, const TEmbeddedModuleSetup &setup) {
  // The setup is captured by value, so each connection opened later gets a fresh transport with
  // the same identity and loads.
  engine.SetVirtualModuleFactory([setup](TRequestEngine &e) -> std::unique_ptr<TTransport> {
    auto t = std::make_unique<TVirtualTransport>(e, setup.Identity);
    // Only the first Motors entries of Loads are applied; the others have no motor.
    for (int i = 0; i < setup.Identity.Motors; ++i) t->Module().SetMechanicalLoad(i, setup.Loads[size_t(i)]);
    return t;
  });
}
