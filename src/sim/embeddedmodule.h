#pragma once
// The workbench's built-in virtual module (connection type 8), as the [VirtualModule]
// section of KAPL.INI sets it up.  Every key is optional:
//
//   [VirtualModule]
//   Version=1210V307   the eight version characters (module type and firmware)
//   Motors=3           number of motors, 1..6
//   LoadNoise=5        noise of each load reading, percent of its full scale, 0..100
//   Load0=250          mechanical load 0..1023 on motor 0 (Load1 .. Load5 likewise)
//
// Without the section the module is the default identity (see virtualtypes.h) with a
// load noise of 5 percent and no mechanical load.  A value that is out of range or not
// a number keeps its default.  The section is read once, when the workbench starts,
// from the same reading of KAPL.INI as the settings (ReadSettingsDocument).

#include "sim/virtualtypes.h"

#include <QString>

class TIniDocument;

#include <array>
#include <cstdint>

class TRequestEngine;

struct TEmbeddedModuleSetup {
  TVirtualModuleIdentity Identity;
  std::array<int32_t, 6> Loads{};
  TEmbeddedModuleSetup() { Identity.LoadNoisePercent = 5; }
};

// The set-up the settings text describes (the defaults when it has no section, or is
// empty because the file could not be read).
TEmbeddedModuleSetup ReadEmbeddedModuleSetup(const TIniDocument &settings);
// Registers connection type 8 with a module of this set-up on the system clock.
void InstallEmbeddedModule(TRequestEngine &engine, const TEmbeddedModuleSetup &setup);
