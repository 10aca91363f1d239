#pragma once
// The keyboard layout around a dialog with the layout indicator: the layout
// the user last chose comes back before the dialog shows, the dialog hears of
// every switch while it is open, and a layout chosen in it is remembered in
// the plugin configuration at once. Made after the dialog and before it
// shows; the end comes when it goes out of scope, whatever the outcome.
#include <cstdint>

#include "platform/KofKeyboardLayout.h"

namespace kof {

class TKofLayoutDialog;
class TKofPluginConfiguration;

enum class THookOrder {
  AfterActivation,   // the login of a known user, the access code
  BeforeActivation,  // the login that asks for the user too
};

class TKofLayoutBracket {
 public:
  TKofLayoutBracket(TKofPluginConfiguration& cfg, TKofLayoutDialog& dialog, THookOrder order);
  ~TKofLayoutBracket();
  TKofLayoutBracket(const TKofLayoutBracket&) = delete;
  TKofLayoutBracket& operator=(const TKofLayoutBracket&) = delete;

 private:
  void Activate();
  void Remember();

  TKofPluginConfiguration& FCfg;
  TKofLayoutDialog& FDialog;
  const uint32_t FStored;
  TKofLanguageHook FHook;
};

}  // namespace kof
