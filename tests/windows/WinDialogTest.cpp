// The plugin's dialogs as Win32 windows, played by a user: a script on a
// second thread finds the dialog on screen, types into its edits, clicks,
// chooses and presses keys, and reads what the windows show meanwhile. Needs a
// desktop (scripts/build-windows runs it on a virtual X display).
#include <gtest/gtest.h>

#include "platform/win/KofWin.h"

#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/KofLoginDialogs.h"
#include "dialogs/KofRecordDialogs.h"
#include "dialogs/KofSmallDialogs.h"
#include "dialogs/win/KofSystemDialog.h"
#include "model/KofClasses.h"

namespace kof::win {
namespace {

// Stands for the host's main window.
class TMainWindow {
 public:
  TMainWindow()
      : FWindow(::CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 900, 700, nullptr,
                                  nullptr, nullptr, nullptr)) {}
  ~TMainWindow() { ::DestroyWindow(FWindow); }
  TMainWindow(const TMainWindow&) = delete;
  TMainWindow& operator=(const TMainWindow&) = delete;
  uint64_t Handle() const { return reinterpret_cast<uintptr_t>(FWindow); }

 private:
  HWND FWindow;
};

// The user's side of one dialog: everything goes through the dialog's windows.
class TUser {
 public:
  TUser(const TKofDialog& model, DWORD thread) : FModel(model), FThread(thread) {}

  // Waits until the dialog shows (at most ten seconds).
  bool Find() {
    for (int i = 0; i < 500 && !FDialog; ++i) {
      ::EnumThreadWindows(FThread, &TUser::Visit, reinterpret_cast<LPARAM>(this));
      if (!FDialog) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return FDialog != nullptr;
  }
  HWND Dialog() const { return FDialog; }
  HWND Item(const std::string& name, int part = 0) const {
    return ::GetDlgItem(FDialog, ControlId(FModel, name) + part);
  }

  void Type(const std::string& name, const std::string& text) {
    ::SendMessageW(Item(name), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Wide(text).c_str()));
    Notify(name, EN_CHANGE);
  }
  void Click(const std::string& name) { Notify(name, BN_CLICKED); }
  void Check(const std::string& name, bool checked) {
    ::SendMessageW(Item(name), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    Notify(name, BN_CLICKED);
  }
  void Choose(const std::string& name, int index) {
    ::SendMessageW(Item(name), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    Notify(name, CBN_SELCHANGE);
  }
  // A key the edit receives itself (the dialog manager does not take it).
  void Key(const std::string& name, int key) { ::SendMessageW(Item(name), WM_KEYDOWN, static_cast<WPARAM>(key), 0); }
  // Through the message loop, where the dialog manager turns it into a command.
  void PressEscape(const std::string& focused) {
    ::PostMessageW(Item(focused), WM_KEYDOWN, VK_ESCAPE, 0);
    ::PostMessageW(Item(focused), WM_KEYUP, VK_ESCAPE, 0);
  }
  void CloseWindow() { ::PostMessageW(FDialog, WM_CLOSE, 0, 0); }

  std::string Text(const std::string& name, int part = 0) const {
    wchar_t text[1024] = {};
    ::GetWindowTextW(Item(name, part), text, 1024);
    return Utf8(text);
  }
  bool Enabled(const std::string& name, int part = 0) const { return ::IsWindowEnabled(Item(name, part)); }
  bool Visible(const std::string& name) const {
    return (::GetWindowLongPtrW(Item(name), GWL_STYLE) & WS_VISIBLE) != 0;
  }
  bool ReadOnly(const std::string& name) const { return (::GetWindowLongPtrW(Item(name), GWL_STYLE) & ES_READONLY) != 0; }
  int Chosen(const std::string& name) const { return static_cast<int>(::SendMessageW(Item(name), CB_GETCURSEL, 0, 0)); }
  std::string ItemText(const std::string& name, int index) const {
    wchar_t text[512] = {};
    ::SendMessageW(Item(name), CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
    return Utf8(text);
  }
  int Position(const std::string& name) const { return static_cast<int>(::SendMessageW(Item(name), PBM_GETPOS, 0, 0)); }
  // The control that has the focus, by its name in the dialog.
  std::string Focus() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!::GetGUIThreadInfo(FThread, &info) || !info.hwndFocus) return {};
    for (const auto& c : FModel.Controls())
      if (::GetDlgCtrlID(info.hwndFocus) == ControlId(FModel, c.Name)) return c.Name;
    return "?";
  }
  bool StillShown() const { return ::IsWindow(FDialog) && ::IsWindowVisible(FDialog); }

 private:
  static BOOL CALLBACK Visit(HWND window, LPARAM self) {
    wchar_t cls[16] = {};
    ::GetClassNameW(window, cls, 16);
    if (std::wstring_view(cls) == L"#32770" && ::IsWindowVisible(window) && ::IsWindowEnabled(window))
      reinterpret_cast<TUser*>(self)->FDialog = window;
    return TRUE;
  }
  void Notify(const std::string& name, int code) {
    const int id = ControlId(FModel, name);
    ::SendMessageW(FDialog, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(Item(name)));
  }

  const TKofDialog& FModel;
  DWORD FThread;
  HWND FDialog = nullptr;
};

struct TPlayed {
  std::optional<TModalResult> Result;
  bool Found = false;
  bool LeftOpen = false;  // the script ended with the dialog still up
};

// Shows DIALOG owned by the host's main window while SCRIPT plays the user.
TPlayed Play(TKofDialog& dialog, const std::function<void(TUser&)>& script) {
  TMainWindow main;
  TPlayed played;
  const DWORD thread = ::GetCurrentThreadId();
  std::thread user([&] {
    TUser u(dialog, thread);
    played.Found = u.Find();
    if (!played.Found) return;
    script(u);
    for (int i = 0; i < 100 && u.StillShown(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    played.LeftOpen = u.StillShown();
    if (played.LeftOpen) u.CloseWindow();
  });
  played.Result = TWinDialogRunner([&main] { return main.Handle(); }).Show(dialog);
  user.join();
  return played;
}

void ExpectPlayed(const TPlayed& played, std::optional<TModalResult> result) {
  EXPECT_TRUE(played.Found) << "the dialog never showed";
  EXPECT_FALSE(played.LeftOpen) << "the script did not close the dialog";
  EXPECT_EQ(played.Result, result);
}

TEST(WinDialog, WithoutTheHostsMainWindowNothingShowsAndTheCallerAsksAnotherWay) {
  HWND gone = ::CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ::DestroyWindow(gone);
  for (const uint64_t owner : {uint64_t{0}, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(gone))}) {
    TAccessCodeDialog dialog("Box - Access Code", "", false);
    EXPECT_EQ(TWinDialogRunner([owner] { return owner; }).Show(dialog), std::nullopt);
  }
}

TEST(WinDialog, TheAccessCodeIsTakenOnlyWithOkAndOkWaitsForACode) {
  const struct {
    const char* Name;
    bool Confirm;
    std::optional<TModalResult> Result;
    const char* Code;
  } cases[] = {{"OK", true, mrOK, "4321"}, {"Escape", false, mrCancel, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TAccessCodeDialog dialog("Box - Access Code", "Viewing account", true);
    bool disabledAtFirst = false, enabledWhenTyped = false, disabledWhenBlank = false;
    std::string focus, info, encryption;
    const TPlayed played = Play(dialog, [&](TUser& u) {
      focus = u.Focus();
      info = u.Text("Info");
      encryption = u.Text("sbEncryption");
      disabledAtFirst = !u.Enabled("btnOK");
      u.Type("edtKofAccessCode", "   ");
      disabledWhenBlank = !u.Enabled("btnOK");
      u.Type("edtKofAccessCode", " 4321 ");
      enabledWhenTyped = u.Enabled("btnOK");
      if (c.Confirm)
        u.Click("btnOK");
      else
        u.PressEscape("edtKofAccessCode");
    });
    ExpectPlayed(played, c.Result);
    EXPECT_EQ(focus, "edtKofAccessCode");
    EXPECT_EQ(info, "Viewing account");
    EXPECT_EQ(encryption, "Enhanced Client Encryption is enabled");
    EXPECT_TRUE(disabledAtFirst);
    EXPECT_TRUE(disabledWhenBlank);
    EXPECT_TRUE(enabledWhenTyped);
    if (c.Confirm) {
      EXPECT_EQ(dialog.Code().View(), c.Code);
    }
  }
}

TEST(WinDialog, ConnectIsEnabledOnlyWhileUserAndPasswordAreFilledIn) {
  TLoginDialogExt dialog("Login to work", "https://vault.example", "", "");
  std::vector<std::pair<std::string, bool>> seen;
  std::string url, focus;
  const TPlayed played = Play(dialog, [&](TUser& u) {
    url = u.Text("stKofUrl");
    focus = u.Focus();
    seen.emplace_back("shown", u.Enabled("btnConnect"));
    u.Type("edtKofUsername", "demo");
    seen.emplace_back("user", u.Enabled("btnConnect"));
    u.Type("edtKofPswd", "secret");
    seen.emplace_back("user and password", u.Enabled("btnConnect"));
    u.Type("edtKofUsername", " ");
    seen.emplace_back("user blanked", u.Enabled("btnConnect"));
    u.Type("edtKofUsername", "Demo");
    u.Click("btnConnect");
  });
  ExpectPlayed(played, mrOK);
  EXPECT_EQ(url, "https://vault.example");
  EXPECT_EQ(focus, "edtKofDomain");
  const std::vector<std::pair<std::string, bool>> expected = {
      {"shown", false}, {"user", false}, {"user and password", true}, {"user blanked", false}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(dialog.User().View(), "Demo");
  EXPECT_EQ(dialog.Password().View(), "secret");
  EXPECT_EQ(dialog.Domain().View(), "SYSTEM");
}

// Each digit moves the focus on, backspace in an empty box goes back, and the
// sixth digit closes the dialog with the code.
TEST(WinDialog, TheSecondFactorBoxesMoveTheFocusAndTheLastDigitCloses) {
  TSecondFactorDialog dialog;
  std::vector<std::string> focus;
  int progress = -1;
  const TPlayed played = Play(dialog, [&](TUser& u) {
    focus.push_back(u.Focus());
    u.Type("edtDigit1", "1");
    u.Type("edtDigit2", "2");
    focus.push_back(u.Focus());
    progress = u.Position("ProgressBar");
    u.Key("edtDigit3", TSecondFactorDialog::kKeyBackspace);
    focus.push_back(u.Focus());
    for (int i = 2; i <= 6; ++i) u.Type("edtDigit" + std::to_string(i), std::to_string(i));
  });
  ExpectPlayed(played, mrOK);
  EXPECT_EQ(focus, (std::vector<std::string>{"edtDigit1", "edtDigit3", "edtDigit2"}));
  EXPECT_EQ(progress, 2);
  EXPECT_EQ(dialog.Code().View(), "123456");
}

TEST(WinDialog, TheNewSafeBoxTakesTheKindAndTypeChosenInItsLists) {
  TNewSafeBoxDialog dialog("Projects", false);
  std::string name, kindItem;
  int typeShown = -2;
  const TPlayed played = Play(dialog, [&](TUser& u) {
    name = u.Text("ledSafeBoxName");
    kindItem = u.ItemText("rgKindOfSafeBox", 1);
    typeShown = u.Chosen("rgTypeOfSafeBox");
    u.Choose("rgKindOfSafeBox", 1);
    u.Choose("rgTypeOfSafeBox", 0);
    u.Click("btOK");
  });
  ExpectPlayed(played, mrOK);
  EXPECT_EQ(name, "Projects");
  EXPECT_EQ(kindItem, "  Safe Box Group");  // the accelerator mark is not shown in a list
  EXPECT_EQ(typeShown, 1);
  EXPECT_EQ(dialog.Kind(), 1);
  EXPECT_TRUE(dialog.Private());
}

TEST(WinDialog, ASafeBoxsPropertiesAreEditedOnlyWhereTheUserMay) {
  const struct {
    const char* Name;
    bool Modifiable;
  } cases[] = {{"editable", true}, {"read-only", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TKofSafeBox box("Projects", "", false, 0);
    box.SetDescription("old");
    TSafeBoxDialog dialog(box, true, c.Modifiable, {});
    bool nameReadOnly = false, browseEnabled = false, okVisible = false, closeVisible = false, typeEnabled = false;
    const TPlayed played = Play(dialog, [&](TUser& u) {
      nameReadOnly = u.ReadOnly("edtName");
      browseEnabled = u.Enabled("edtExtFile", 1);
      okVisible = u.Visible("btnOK");
      closeVisible = u.Visible("btnClose");
      typeEnabled = u.Enabled("rgSafeBoxType");
      if (!c.Modifiable) return u.PressEscape("btnClose");
      u.Type("edtDescription", "new");
      u.Choose("rgSafeBoxType", 0);
      u.Click("btnOK");
    });
    ExpectPlayed(played, c.Modifiable ? std::optional<TModalResult>(mrOK) : dialog.Control("btnClose").Result);
    EXPECT_EQ(nameReadOnly, !c.Modifiable);
    EXPECT_EQ(browseEnabled, c.Modifiable);
    EXPECT_EQ(okVisible, c.Modifiable);
    EXPECT_EQ(closeVisible, !c.Modifiable);
    EXPECT_EQ(typeEnabled, c.Modifiable);
    EXPECT_EQ(box.Description(), c.Modifiable ? "new" : "old");
    EXPECT_EQ(box.PrivateBox(), c.Modifiable);
  }
}

// The check box changes what the memo shows; its lines arrive as the edit shows lines.
TEST(WinDialog, TheMappingsShowTheirEvaluatedPathsWhenTheBoxIsChecked) {
  TMappingPathsDialog dialog({{"\\\\storage\\vault", "%DATA%\\vault", "D:\\data\\vault", ""}}, false, nullptr);
  std::string plain, evaluated;
  const TPlayed played = Play(dialog, [&](TUser& u) {
    plain = u.Text("gridMappings");
    u.Check("chbDisplayEvaluated", true);
    evaluated = u.Text("gridMappings");
    u.PressEscape("chbDisplayEvaluated");
  });
  ExpectPlayed(played, mrCancel);
  EXPECT_EQ(plain, "Pattern\tMapped Path\r\n\\\\storage\\vault\t%DATA%\\vault");
  EXPECT_EQ(evaluated, "Pattern\tMapped Path\r\n\\\\storage\\vault\tD:\\data\\vault");
  EXPECT_TRUE(dialog.DisplayEvaluated());
}

// A dialog that shows the input language, as the login dialogs do.
class TLayoutDialog final : public TKofDialog {
 public:
  TLayoutDialog() : TKofDialog("Layout", 200, 100) {
    AddLabel("stKeybLang", "EN", 12, 12, 40);
    TDialogControl code = MakeEdit("edtCode", "", true);
    code.Left = 12, code.Top = 40, code.Width = 100, code.Height = 23;
    Add(std::move(code));
  }
  void KeyboardLayoutChanged() override {
    Control("stKeybLang").Caption = "DE";
    WipeText("edtCode");
  }
};

TEST(WinDialog, AChangeOfTheInputLanguageReachesTheDialogAndItsChangesShow) {
  TLayoutDialog dialog;
  std::string before, after, code;
  const TPlayed played = Play(dialog, [&](TUser& u) {
    u.Type("edtCode", "12");
    before = u.Text("stKeybLang");
    ::SendMessageW(u.Dialog(), kLayoutChangedMessage, 0, 0);
    after = u.Text("stKeybLang");
    code = u.Text("edtCode");
    u.CloseWindow();
  });
  ExpectPlayed(played, mrCancel);
  EXPECT_EQ(before, "EN");
  EXPECT_EQ(after, "DE");
  EXPECT_EQ(code, "");
}

// What a masked edit is told to show, recorded on the dialog's thread.
std::vector<std::string> gShownTexts;
WNDPROC gEditProc = nullptr;
LRESULT CALLBACK RecordingProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_SETTEXT && lParam) gShownTexts.push_back(Utf8(reinterpret_cast<const wchar_t*>(lParam)));
  return ::CallWindowProcW(gEditProc, window, msg, wParam, lParam);
}

TEST(WinDialog, AMaskedTextIsOverwrittenInItsWindowBeforeTheDialogGoes) {
  TAccessCodeDialog dialog("Box - Access Code", "", false);
  gShownTexts.clear();
  const TPlayed played = Play(dialog, [&](TUser& u) {
    HWND edit = u.Item("edtKofAccessCode");
    gEditProc = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingProc)));
    u.Type("edtKofAccessCode", "9876");
    u.Click("btnOK");
  });
  ExpectPlayed(played, mrOK);
  EXPECT_EQ(dialog.Code().View(), "9876");
  EXPECT_EQ(gShownTexts, (std::vector<std::string>{"9876", "****", ""}));
}

}  // namespace
}  // namespace kof::win
