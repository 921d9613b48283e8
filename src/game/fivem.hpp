#pragma once
// What the rest of the launcher uses of FiveM and GTA V: detection, the data
// folder, the running check and process control.
#include "game/detect.hpp"   // IWYU pragma: export
#include "game/process.hpp"  // IWYU pragma: export
