#include "platform/KofKeyboardLayout.h"

#include <charconv>
#include <cwchar>

#include "platform/win/KofLanguageHook.h"
#include "platform/win/KofWin.h"

namespace kof {
namespace {

constexpr wchar_t kLayoutsKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Keyboard Layouts\\";

// The hook serves one modal dialog at a time, all on the host's UI thread.
HHOOK gHook = nullptr;
bool gInstalled = false;
std::wstring gCaption;

uint32_t ParseLayoutName(const std::string& name) {
  uint32_t id = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id, 16);
  return error == std::errc() && end == name.data() + name.size() ? id : 0;
}

// The first two letters of the locale's abbreviated language name ("ENU" gives "EN").
void ReadAbbreviation(LANGID language, std::string& abbreviation) {
  wchar_t name[16] = {};
  const int n = ::GetLocaleInfoW(MAKELCID(language, SORT_DEFAULT), LOCALE_SABBREVLANGNAME, name, 16);
  if (n <= 1) return;
  const DWORD kept = n - 1 < 2 ? 1 : 2;
  ::CharUpperBuffW(name, kept);
  abbreviation = win::Utf8(std::wstring_view(name, kept));
}

// "Layout Text" of the layout's key: TEXT stays when the key does not open, is empty when it lacks the value.
void ReadLayoutText(const wchar_t* layoutName, std::string& text) {
  HKEY key = nullptr;
  const std::wstring path = std::wstring(kLayoutsKey) + layoutName;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  DWORD size = 0;
  std::wstring value;
  if (::RegGetValueW(key, nullptr, L"Layout Text", RRF_RT_REG_SZ, nullptr, nullptr, &size) == ERROR_SUCCESS &&
      size >= sizeof(wchar_t)) {
    value.resize(size / sizeof(wchar_t));
    const bool read =
        ::RegGetValueW(key, nullptr, L"Layout Text", RRF_RT_REG_SZ, nullptr, value.data(), &size) == ERROR_SUCCESS;
    // The size counts the terminating null.
    value.resize(read && size >= sizeof(wchar_t) ? size / sizeof(wchar_t) - 1 : 0);
  }
  ::RegCloseKey(key);
  text = win::Utf8(value);
}

}  // namespace

TKeyboardLayout GetKeyboardLayoutInfo(uint32_t& layoutId) {
  TKeyboardLayout layout{kUnknownLayoutAbbreviation, kUnknownLayoutText};
  wchar_t name[KL_NAMELENGTH] = {};
  if (!::GetKeyboardLayoutNameW(name)) return layout;
  layoutId = ParseLayoutName(win::Utf8(name));
  ReadAbbreviation(LOWORD(layoutId), layout.Abbreviation);
  ReadLayoutText(name, layout.Text);
  return layout;
}

bool ActivateKeyboardLayoutId(uint32_t layoutId) {
  if (layoutId == 0) return true;
  // The name the system reported, also for identifiers with the top bit set.
  wchar_t name[KL_NAMELENGTH] = {};
  std::swprintf(name, KL_NAMELENGTH, L"%08X", static_cast<unsigned>(layoutId));
  return ::LoadKeyboardLayoutW(name, KLF_ACTIVATE) != nullptr;
}

bool InstallLanguageHook(const std::string& caption) {
  ResetLanguageHook();
  // One left behind by a dialog that never removed it would call us for the next one too.
  if (gHook != nullptr && ::UnhookWindowsHookEx(gHook)) gHook = nullptr;
  HHOOK hook = ::SetWindowsHookExW(WH_SHELL, &win::LanguageHookProc, nullptr, ::GetCurrentThreadId());
  if (hook == nullptr) return false;
  gHook = hook;
  gCaption = win::Wide(caption);
  gInstalled = true;
  return true;
}

void ResetLanguageHook() {
  gInstalled = false;
  gCaption.clear();
}

bool RemoveLanguageHook() {
  if (!gInstalled) return true;
  const bool removed = ::UnhookWindowsHookEx(gHook) != 0;
  if (removed) gHook = nullptr;
  ResetLanguageHook();
  return removed;
}

namespace win {

LRESULT CALLBACK LanguageHookProc(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HSHELL_LANGUAGE && !gCaption.empty()) {
    if (HWND window = ::FindWindowW(nullptr, gCaption.c_str())) ::SendMessageW(window, kLayoutChangedMessage, wParam, lParam);
  }
  return ::CallNextHookEx(gHook, code, wParam, lParam);
}

}  // namespace win
}  // namespace kof
