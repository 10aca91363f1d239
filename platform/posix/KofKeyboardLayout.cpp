#include "platform/KofKeyboardLayout.h"

namespace kof {

// No layout is known here, so the identifier a dialog holds stays as it was.
TKeyboardLayout GetKeyboardLayoutInfo(uint32_t&) { return {kUnknownLayoutAbbreviation, kUnknownLayoutText}; }

bool ActivateKeyboardLayoutId(uint32_t layoutId) { return layoutId == 0; }

// There is no notice of a change to hook into.
bool InstallLanguageHook(const std::string&) { return false; }
void ResetLanguageHook() {}
bool RemoveLanguageHook() { return true; }

}  // namespace kof
