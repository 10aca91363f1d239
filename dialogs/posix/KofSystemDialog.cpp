/*
 * Gives no system dialog runner on this platform, so callers always go through the host.
 */
#include "dialogs/KofSystemDialog.h"

namespace kof {

std::unique_ptr<TKofDialogRunner> SystemDialogRunner(std::function<uint64_t()>) { return nullptr; }

}  // namespace kof
