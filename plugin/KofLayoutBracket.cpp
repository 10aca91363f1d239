#include "plugin/KofLayoutBracket.h"

#include <exception>

#include "dialogs/KofLoginDialogs.h"
#include "sessions/PluginKofConfiguration5.h"
#include "support/KofDebug.h"

namespace kof {

TKofLayoutBracket::TKofLayoutBracket(TKofPluginConfiguration& cfg, TKofLayoutDialog& dialog, THookOrder order)
    : FCfg(cfg), FDialog(dialog), FStored(cfg.KeyboardLayout()) {
  // Where the system cannot name the active layout, the remembered one stands.
  FDialog.SetKeyboardLayout(FStored);
  if (order == THookOrder::BeforeActivation) FHook.Install(FDialog.Caption());
  Activate();
  if (order == THookOrder::AfterActivation) FHook.Install(FDialog.Caption());
}

TKofLayoutBracket::~TKofLayoutBracket() {
  FHook.Remove();
  try {
    Remember();
  } catch (...) {
    // Nothing may leave a destructor; the login goes on without the layout remembered.
  }
}

void TKofLayoutBracket::Activate() {
  // A layout the system no longer has leaves the active one: the indicator tells which.
  ActivateKeyboardLayoutId(FStored);
  FDialog.RefreshKeyboardLayout();
}

void TKofLayoutBracket::Remember() {
  const uint32_t chosen = FDialog.KeyboardLayout();
  if (chosen == FStored) return;
  try {
    FCfg.SetKeyboardLayout(chosen);
    if (!FCfg.Save()) LogEntry("Keyboard layout: the configuration key could not be opened", true);
  } catch (const std::exception& e) {
    // The choice stays in the configuration, written with its next save.
    LogEntryFormat(true, "Keyboard layout: saving the configuration failed: %s", e.what());
  }
}

}  // namespace kof
