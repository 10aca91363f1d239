#pragma once
// The Win32 runner: a modal dialog from an in-memory template whose controls
// are made from the TKofDialog's (its pixel geometry, the dialog font). Each
// notification goes into the dialog (a typed text, a click, a choice, a key)
// and what the dialog changed comes back into the windows. Texts cross in
// wiping storage, and the text of a masked or secret edit is overwritten in
// its window before the window goes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "dialogs/KofDialogRunner.h"
#include "platform/win/KofWin.h"

namespace kof::win {

// Sent to a dialog on screen when the input language changed.
constexpr UINT kLayoutChangedMessage = WM_USER + 300;

// The dialog-item id of a control's window; a file edit's browse button has
// the next one, a radio group's buttons those after it.
int ControlId(const TKofDialog& dialog, std::string_view name);

class TWinDialogRunner final : public TKofDialogRunner {
 public:
  explicit TWinDialogRunner(std::function<uint64_t()> mainWindow) : FMainWindow(std::move(mainWindow)) {}

  // Nullopt without a main window of the host, or when Windows cannot make the dialog.
  std::optional<TModalResult> Show(TKofDialog& dialog) override;

 private:
  std::function<uint64_t()> FMainWindow;
};

}  // namespace kof::win
