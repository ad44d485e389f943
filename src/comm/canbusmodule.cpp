/*
 * Finds and loads the shared CAN module once per run, and lists the QtSerialBus plug-in keys
 * without loading any plug-in. ModuleCandidates gives the paths in search order, and TLoadedModule
 * tries them in its constructor. CanBusModule holds one TLoadedModule as a function-local static,
 * so the first call does the loading and every later call returns the same module or the same
 * error text.
 */
#include "comm/canbusmodule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>

#include <dlfcn.h>

namespace {

constexpr char ModuleFile[] = "libkapl_canbus.so";

// Beside the running program first, then where the build put the module.
QStringList ModuleCandidates() {
  QStringList candidates;
  // On Linux /proc/self/exe resolves to the running binary; when it cannot be resolved the path is
  // empty and only the build folder is tried.
  const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  if (!exe.isEmpty()) candidates << QFileInfo(exe).absoluteDir().filePath(QLatin1String(ModuleFile));
#ifdef KAPL_MODULE_DIR
  candidates << QStringLiteral(KAPL_MODULE_DIR "/") + QLatin1String(ModuleFile);
#endif
  return candidates;
}

struct TLoadedModule {
  TCanBusModule *Module = nullptr;
  QString Error;
  TLoadedModule() {
    for (const QString &path : ModuleCandidates()) {
      if (!QFileInfo::exists(path)) continue;
      // RTLD_NOW resolves every symbol at load time, so a module with unresolved dependencies
      // fails here with dlerror's text rather than later inside a call.
      void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) {
        Error = QString::fromLocal8Bit(dlerror());
        continue;
      }
      const auto entry = reinterpret_cast<TCanBusModuleEntry>(dlsym(handle, KAPL_CANBUS_ENTRY));
      if (entry) Module = entry();
      if (Module) return; // kept loaded for the rest of the run
      Error = path + QStringLiteral(": not a CAN module");
      dlclose(handle);
    }
    // Error is still empty here only when no candidate file existed, since every failed candidate
    // writes its own text.
    if (Error.isEmpty()) Error = QStringLiteral("the CAN module %1 is missing").arg(QLatin1String(ModuleFile));
  }
};

} // namespace

TCanBusModule *CanBusModule(QString *error) {
  static const TLoadedModule loaded;
  if (!loaded.Module && error) *error = loaded.Error;
  return loaded.Module;
}

QStringList InstalledCanPlugins() {
  // What QCanBus lists: the key of every plug-in of its interface in the "canbus"
  // folder of each library path, and of the plug-ins linked in statically.
  static const QLatin1String iid("org.qt-project.Qt.QCanBusFactory");
  QStringList keys;
  const auto take = [&](const QJsonObject &meta) {
    // Plug-ins of other interfaces are skipped, and a key found in several folders is listed once.
    if (meta.value(QLatin1String("IID")).toString() != iid) return;
    const QString key = meta.value(QLatin1String("MetaData")).toObject().value(QLatin1String("Key")).toString();
    if (!key.isEmpty() && !keys.contains(key)) keys << key;
  };
  for (const QStaticPlugin &p : QPluginLoader::staticPlugins()) take(p.metaData());
  for (const QString &dir : QCoreApplication::libraryPaths()) {
    const QDir folder(dir + QStringLiteral("/canbus"));
    for (const QFileInfo &file : folder.entryInfoList(QDir::Files)) {
      if (!QLibrary::isLibrary(file.fileName())) continue;
      take(QPluginLoader(file.absoluteFilePath()).metaData());
    }
  }
  return keys;
}
