#pragma once
// The language hook's procedure, for the Windows tests: Wine sends no notice
// of a language change to a headless thread, so they call it themselves.
#include "platform/win/KofWin.h"

namespace kof::win {

LRESULT CALLBACK LanguageHookProc(int code, WPARAM wParam, LPARAM lParam);

}  // namespace kof::win
