// The keyboard layout and the language hook, under Wine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/KofKeyboardLayout.h"
#include "platform/win/KofLanguageHook.h"
#include "platform/win/KofWin.h"

namespace kof {
namespace {

std::wstring LayoutTextOf(const wchar_t* name) {
  const std::wstring key = std::wstring(L"SYSTEM\\CurrentControlSet\\Control\\Keyboard Layouts\\") + name;
  wchar_t text[256] = {};
  DWORD size = sizeof text;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Layout Text", RRF_RT_REG_SZ, nullptr, text, &size) !=
      ERROR_SUCCESS)
    return {};
  return text;
}

class WinKeyboardLayout : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ActivateKeyboardLayoutId(0x409)); }
};

TEST_F(WinKeyboardLayout, TheActiveLayoutIsDescribedFromItsNameTheLocaleAndTheRegistry) {
  const std::wstring registered = LayoutTextOf(L"00000409");
  ASSERT_FALSE(registered.empty()) << "no layout text for 00000409 in this prefix";
  uint32_t id = 0xDEADBEEF;
  const TKeyboardLayout layout = GetKeyboardLayoutInfo(id);
  EXPECT_EQ(id, 0x409u);
  EXPECT_EQ(layout.Abbreviation, "EN");
  EXPECT_EQ(layout.Text, win::Utf8(registered));
}

TEST_F(WinKeyboardLayout, ActivationTakesKnownIdentifiersAndNothingForZero) {
  EXPECT_TRUE(ActivateKeyboardLayoutId(0));
  EXPECT_TRUE(ActivateKeyboardLayoutId(0x409));
  uint32_t id = 0;
  GetKeyboardLayoutInfo(id);
  EXPECT_EQ(id, 0x409u);
}

TEST_F(WinKeyboardLayout, AnIdentifierTheSystemCannotLoadIsRefusedAndTheActiveLayoutStays) {
  EXPECT_FALSE(ActivateKeyboardLayoutId(0xBAD0BAD0));
  uint32_t id = 0;
  GetKeyboardLayoutInfo(id);
  EXPECT_EQ(id, 0x409u);
}

// A top-level window that records the layout-change messages it gets.
class TRecordingWindow {
 public:
  explicit TRecordingWindow(const wchar_t* caption) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KofLayoutTestWindow";
    ::RegisterClassW(&wc);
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
  EXPECT_EQ(kLayoutChangedMessage, 1324u);

  ASSERT_TRUE(InstallLanguageHook("Demo - Access Code"));
  win::LanguageHookProc(HSHELL_WINDOWCREATED, 1, 2);
  EXPECT_TRUE(dialog.Received.empty()) << "only the language notice is passed on";
  win::LanguageHookProc(HSHELL_LANGUAGE, 7, 0x04090409);
  ASSERT_EQ(dialog.Received.size(), 1u);
  EXPECT_EQ(dialog.Received[0].first, 7u);
  EXPECT_EQ(dialog.Received[0].second, 0x04090409);
  EXPECT_TRUE(other.Received.empty());

  EXPECT_TRUE(RemoveLanguageHook());
  win::LanguageHookProc(HSHELL_LANGUAGE, 7, 0x04090409);
  EXPECT_EQ(dialog.Received.size(), 1u) << "the caption is forgotten with the hook";
  EXPECT_TRUE(RemoveLanguageHook()) << "nothing left to remove";
}

TEST(WinLanguageHook, TheDialogsHookGoesWithItsScope) {
  TRecordingWindow dialog(L"Login to Demo");
  {
    const TKofLanguageHook hook;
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
