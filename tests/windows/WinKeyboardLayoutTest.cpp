// The keyboard layout and the language hook, under Wine.
#include <gtest/gtest.h>

#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "platform/KofKeyboardLayout.h"
#include "platform/win/KofLanguageHook.h"
#include "platform/win/KofWin.h"

namespace kof {
namespace {

// Each layout's key is this path plus the layout name.
constexpr wchar_t kLayoutsKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Keyboard Layouts\\";

// Reads the REG_SZ value into a 256-character buffer, with the size given in bytes. Any failure,
// including text too long for the buffer, gives nullopt.
std::optional<std::wstring> LayoutTextOf(const wchar_t* name) {
  const std::wstring key = kLayoutsKey + std::wstring(name);
  wchar_t text[256] = {};
  DWORD size = sizeof text;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Layout Text", RRF_RT_REG_SZ, nullptr, text, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return text;
}

// A layout's key, made for the test when the prefix lacks it (Wine's has none).
class TLayoutKey {
 public:
  // FMade is set only for a key this constructor created. An existing system key is never given
  // text or deleted. A null text leaves a new key without text.
  TLayoutKey(const wchar_t* name, const wchar_t* text) : FPath(kLayoutsKey + std::wstring(name)) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, FPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                          &disposition) != ERROR_SUCCESS)
      return;
    FMade = disposition == REG_CREATED_NEW_KEY;
    if (FMade && text)
      ::RegSetValueExW(key, L"Layout Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
  }
  ~TLayoutKey() {
    if (FMade) ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, FPath.c_str());
  }
  TLayoutKey(const TLayoutKey&) = delete;
  TLayoutKey& operator=(const TLayoutKey&) = delete;

 private:
  std::wstring FPath;
  bool FMade = false;
};

class WinKeyboardLayout : public ::testing::Test {
 protected:
  // The test starts on layout 0x409, and TearDown returns to it so a changed layout does not carry
  // into the next test.
  void SetUp() override { ASSERT_TRUE(ActivateKeyboardLayoutId(0x409)); }
  void TearDown() override { ActivateKeyboardLayoutId(0x409); }
};

TEST_F(WinKeyboardLayout, TheActiveLayoutIsDescribedFromItsNameTheLocaleAndTheRegistry) {
  // Makes sure the key exists. registered reads whatever text is there, which may be the system's
  // own rather than "US".
  const TLayoutKey us(L"00000409", L"US");
  const std::optional<std::wstring> registered = LayoutTextOf(L"00000409");
  ASSERT_TRUE(registered);
  // A sentinel the call must overwrite.
  uint32_t id = 0xDEADBEEF;
  const TKeyboardLayout layout = GetKeyboardLayoutInfo(id);
  EXPECT_EQ(id, 0x409u);
  EXPECT_EQ(layout.Abbreviation, "EN");
  EXPECT_EQ(layout.Text, win::Utf8(*registered));
  // Activating id 0 succeeds and, as the next check shows, leaves the active layout unchanged.
  EXPECT_TRUE(ActivateKeyboardLayoutId(0)) << "nothing to activate";
  EXPECT_EQ(GetKeyboardLayoutInfo(id).Abbreviation, "EN");
}

// Wine hands back a layout for any name (Windows refuses one it does not
// know): either way the indicator tells what is active then. A layout that
// has no locale gets "??"; without its key the hint says so, with a key that
// lacks the text the hint is empty.
TEST_F(WinKeyboardLayout, ALayoutTheSystemDoesNotKnowIsRefusedOrShownAsUnknown) {
  const struct {
    const char* Name;
    bool Key;
    const char* Text;
  } cases[] = {{"no key", false, "Unknown Keyboard Layout"}, {"key without text", true, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::optional<TLayoutKey> key;
    // The key lives in the loop body, so it is made fresh for each case and deleted when the case
    // ends.
    if (c.Key) key.emplace(L"0000BAD0", nullptr);
    const bool activated = ActivateKeyboardLayoutId(0xBAD0BAD0);
    uint32_t id = 0;
    const TKeyboardLayout layout = GetKeyboardLayoutInfo(id);
    // When activation is refused, the layout set in SetUp stays active.
    if (!activated) {
      EXPECT_EQ(id, 0x409u);
      continue;
    }
    // The reported id is the low half of the requested one: 0xBAD0BAD0 gives 0xBAD0.
    EXPECT_EQ(id, 0xBAD0u);
    EXPECT_EQ(layout.Abbreviation, "??");
    EXPECT_EQ(layout.Text, c.Text);
    // The layout is restored so the next case starts from the same state.
    ASSERT_TRUE(ActivateKeyboardLayoutId(0x409));
  }
}

// A top-level window that records the layout-change messages it gets.
class TRecordingWindow {
 public:
  // Constructing a second window registers the class again. That registration fails, but the class
  // already exists, so CreateWindowExW still works.
  explicit TRecordingWindow(const wchar_t* caption) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KofLayoutTestWindow";
    ::RegisterClassW(&wc);
    // The user-data pointer is set only after creation, so messages sent during creation find no
    // self and are not recorded.
    FWindow = ::CreateWindowExW(0, wc.lpszClassName, caption, WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                wc.hInstance, nullptr);
    ::SetWindowLongPtrW(FWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~TRecordingWindow() { ::DestroyWindow(FWindow); }
  TRecordingWindow(const TRecordingWindow&) = delete;
  TRecordingWindow& operator=(const TRecordingWindow&) = delete;

  HWND Handle() const { return FWindow; }
  std::vector<std::pair<WPARAM, LPARAM>> Received;

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<TRecordingWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == kLayoutChangedMessage) self->Received.emplace_back(wParam, lParam);
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
  HWND FWindow = nullptr;
};

// Wine tells a thread without a desktop of no language change, so the hook's
// procedure is called as the system would call it.
TEST(WinLanguageHook, TheLanguageNoticeReachesTheWindowWithTheCaptionUntilTheHookIsRemoved) {
  TRecordingWindow dialog(L"Demo - Access Code");
  TRecordingWindow other(L"Another window");
  ASSERT_NE(dialog.Handle(), nullptr);
  // The test fixes the message number the hook sends.
  EXPECT_EQ(kLayoutChangedMessage, 1324u);

  ASSERT_TRUE(InstallLanguageHook("Demo - Access Code"));
  // A shell code other than the language notice is not passed on.
  win::LanguageHookProc(HSHELL_WINDOWCREATED, 1, 2);
  EXPECT_TRUE(dialog.Received.empty()) << "only the language notice is passed on";
  // The notice goes only to the window whose caption matches exactly, with wParam and lParam
  // unchanged.
  win::LanguageHookProc(HSHELL_LANGUAGE, 7, 0x04090409);
  ASSERT_EQ(dialog.Received.size(), 1u);
  EXPECT_EQ(dialog.Received[0].first, 7u);
  EXPECT_EQ(dialog.Received[0].second, 0x04090409);
  EXPECT_TRUE(other.Received.empty());

  EXPECT_TRUE(RemoveLanguageHook());
  win::LanguageHookProc(HSHELL_LANGUAGE, 7, 0x04090409);
  EXPECT_EQ(dialog.Received.size(), 1u) << "the caption is forgotten with the hook";
  // Removing the hook when none is installed still succeeds.
  EXPECT_TRUE(RemoveLanguageHook()) << "nothing left to remove";
}

TEST(WinLanguageHook, TheDialogsHookGoesWithItsScope) {
  TRecordingWindow dialog(L"Login to Demo");
  {
    const TKofLanguageHook hook;
    // When the object's scope ends, it also removes the hook installed through the free function
    // while it lived, so the later notice reaches no window.
    EXPECT_TRUE(InstallLanguageHook("Login to Demo"));
  }
  win::LanguageHookProc(HSHELL_LANGUAGE, 1, 1);
  EXPECT_TRUE(dialog.Received.empty());
  {
    TKofLanguageHook hook;
    ASSERT_TRUE(hook.Install("Login to Demo"));
    win::LanguageHookProc(HSHELL_LANGUAGE, 1, 1);
    EXPECT_EQ(dialog.Received.size(), 1u);
    EXPECT_TRUE(hook.Remove());
  }
}

}  // namespace
}  // namespace kof
