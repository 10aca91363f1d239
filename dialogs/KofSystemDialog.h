#pragma once
// The runner of the system's own dialogs, where the plugin draws them itself
// (Win32 on Windows); nullptr where it leaves that to the host (Linux).
#include <cstdint>
#include <functional>
#include <memory>

#include "dialogs/KofDialogRunner.h"

namespace kof {

// OWNER answers the host's main window, 0 while it is unknown: without it the
// runner shows nothing and the caller asks through the host.
std::unique_ptr<TKofDialogRunner> SystemDialogRunner(std::function<uint64_t()> owner);

}  // namespace kof
