#pragma once
// Shows a TKofDialog modally with some toolkit and keeps the dialog in step
// with what the user does: the host's form interface on Linux, Win32 on Windows.
#include <optional>

#include "dialogs/KofDialog.h"

namespace kof {

class TKofDialogRunner {
 public:
  virtual ~TKofDialogRunner() = default;
  // The result the dialog closed with (mrCancel when the user closed the
  // window), or nullopt when it could not be shown: the caller asks another way.
  virtual std::optional<TModalResult> Show(TKofDialog& dialog) = 0;
};

}  // namespace kof
