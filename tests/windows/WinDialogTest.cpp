// The plugin's dialogs as Win32 windows, played by a user: a script on a
// second thread finds the dialog on screen, types into its edits, clicks,
// chooses and presses keys, and reads what the windows show meanwhile. Runs
// headless on Wine's null display driver (scripts/build-windows sets it).
#include <gtest/gtest.h>

// Before <windows.h>, whose macros take some of its names.
#include "plugin/WfxAbi.h"
#include "platform/win/KofWin.h"

#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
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
#include "platform/KofModulePath.h"
#include "platform/KofRegistry.h"
#include "support/KofText.h"
#include "tests/windows/WinTestEnvironment.h"

namespace kof::win {
namespace {

// Stands for the host's main window.
class TMainWindow {
 public:
  // A visible STATIC window standing for the host's main window; Play hands its handle to
  // TWinDialogRunner as the owner.
  TMainWindow()
      : FWindow(::CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 900, 700, nullptr,
                                  nullptr, nullptr, nullptr)) {}
  ~TMainWindow() { ::DestroyWindow(FWindow); }
  TMainWindow(const TMainWindow&) = delete;
  TMainWindow& operator=(const TMainWindow&) = delete;
  // The handle as an integer, the form the runner's owner callback returns.
  uint64_t Handle() const { return reinterpret_cast<uintptr_t>(FWindow); }

 private:
  HWND FWindow;
};

// Waits until a dialog of THREAD shows (at most ten seconds); the innermost one when dialogs stack.
HWND WaitForDialog(DWORD thread, int tries = 500) {
  // The callback stores every match it finds and keeps enumerating, so the last match wins. A
  // modal dialog disables its owner, so with stacked dialogs only the innermost one passes the
  // enabled check.
  HWND found = nullptr;
  const auto visit = [](HWND window, LPARAM result) -> BOOL {
    // Sixteen characters hold "#32770"; a longer class name is cut short and then fails to match.
    wchar_t cls[16] = {};
    ::GetClassNameW(window, cls, 16);
    if (std::wstring_view(cls) == L"#32770" && ::IsWindowVisible(window) && ::IsWindowEnabled(window))
      *reinterpret_cast<HWND*>(result) = window;
    return TRUE;
  };
  // The default 500 tries of 20 ms make the ten seconds; 10 tries make about 200 ms.
  for (int i = 0; i < tries && !found; ++i) {
    ::EnumThreadWindows(thread, visit, reinterpret_cast<LPARAM>(&found));
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return found;
}

// Captions longer than 255 characters are cut off.
std::string WindowCaption(HWND window) {
  wchar_t text[256] = {};
  ::GetWindowTextW(window, text, 256);
  return Utf8(text);
}

// The user's side of one dialog: everything goes through the dialog's windows.
// MODEL is the dialog, or one made alike, that names the controls.
class TUser {
 public:
  // Calls go from the script's thread to the dialog's windows with SendMessageW, which waits until
  // the dialog's thread has handled the message, so a read right after an action sees its effect.
  TUser(const TKofDialog& model, HWND dialog, DWORD thread) : FModel(model), FThread(thread), FDialog(dialog) {}

  HWND Dialog() const { return FDialog; }
  // PART is added to the control's ID to reach its sub-windows. For rgSize, part 1 is the first
  // radio button and part 2 the second; for edtExtFile, part 1 is the control enabled only when
  // the box may be edited.
  HWND Item(const std::string& name, int part = 0) const {
    return ::GetDlgItem(FDialog, ControlId(FModel, name) + part);
  }

  // The text is set first and then the change notification is sent, so the dialog's change
  // handling runs once for each call.
  void Type(const std::string& name, const std::string& text) {
    ::SendMessageW(Item(name), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Wide(text).c_str()));
    Notify(name, EN_CHANGE);
  }
  // Only the notification is sent; the button's own state is not touched.
  void Click(const std::string& name) { Notify(name, BN_CLICKED); }
  // The check state is set before the notification, so the dialog reads the new state when it
  // handles the click.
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
  // Posted rather than sent, so the script does not wait for the dialog to end; in these tests a
  // dialog closed this way ends with mrCancel.
  void CloseWindow() { ::PostMessageW(FDialog, WM_CLOSE, 0, 0); }

  // Text longer than 1023 characters is cut off.
  std::string Text(const std::string& name, int part = 0) const {
    wchar_t text[1024] = {};
    ::GetWindowTextW(Item(name, part), text, 1024);
    return Utf8(text);
  }
  bool Enabled(const std::string& name, int part = 0) const { return ::IsWindowEnabled(Item(name, part)); }
  // Looks at the control's own WS_VISIBLE style rather than calling IsWindowVisible, which would
  // also depend on whether its parents are shown.
  bool Visible(const std::string& name) const {
    return (::GetWindowLongPtrW(Item(name), GWL_STYLE) & WS_VISIBLE) != 0;
  }
  bool ReadOnly(const std::string& name) const { return (::GetWindowLongPtrW(Item(name), GWL_STYLE) & ES_READONLY) != 0; }
  // Returns CB_ERR, which is -1, when nothing is chosen.
  int Chosen(const std::string& name) const { return static_cast<int>(::SendMessageW(Item(name), CB_GETCURSEL, 0, 0)); }
  std::string ItemText(const std::string& name, int index) const {
    wchar_t text[512] = {};
    ::SendMessageW(Item(name), CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
    return Utf8(text);
  }
  int Position(const std::string& name) const { return static_cast<int>(::SendMessageW(Item(name), PBM_GETPOS, 0, 0)); }
  // The control that has the focus, by its name in the dialog.
  std::string Focus() const {
    // The focus belongs to the dialog's thread, so it is read through GetGUIThreadInfo for that
    // thread. The result is empty when no window has the focus, and "?" when the focused window is
    // none of the model's controls.
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!::GetGUIThreadInfo(FThread, &info) || !info.hwndFocus) return {};
    for (const auto& c : FModel.Controls())
      if (::GetDlgCtrlID(info.hwndFocus) == ControlId(FModel, c.Name)) return c.Name;
    return "?";
  }
  bool StillShown() const { return ::IsWindow(FDialog) && ::IsWindowVisible(FDialog); }

 private:
  // Sends WM_COMMAND with the control's ID and notification code, as the control itself would, and
  // waits until it is handled.
  void Notify(const std::string& name, int code) {
    const int id = ControlId(FModel, name);
    ::SendMessageW(FDialog, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(Item(name)));
  }

  // A reference: the model must outlive the TUser.
  const TKofDialog& FModel;
  DWORD FThread;
  HWND FDialog;
};

// The outcome of one played dialog. Result is std::nullopt when the runner could not show it, and
// Found is false when no dialog ever appeared.
struct TPlayed {
  std::optional<TModalResult> Result;
  bool Found = false;
  bool LeftOpen = false;  // the script ended with the dialog still up
};

// Shows DIALOG owned by the host's main window while SCRIPT plays the user.
TPlayed Play(TKofDialog& dialog, const std::function<void(TUser&)>& script) {
  // The dialog runs modally on the calling thread while a second thread plays the user. After the
  // script, that thread waits up to 100 rounds of 20 ms for the dialog to go, then closes it
  // itself so Show returns and the test cannot hang.
  TMainWindow main;
  TPlayed played;
  const DWORD thread = ::GetCurrentThreadId();
  std::thread user([&] {
    TUser u(dialog, WaitForDialog(thread), thread);
    played.Found = u.Dialog() != nullptr;
    if (!played.Found) return;
    script(u);
    for (int i = 0; i < 100 && u.StillShown(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    played.LeftOpen = u.StillShown();
    if (played.LeftOpen) u.CloseWindow();
  });
  // Show blocks until the dialog ends; the runner asks the callback for its owner window.
  played.Result = TWinDialogRunner([&main] { return main.Handle(); }).Show(dialog);
  // Joined only after Show returned, so the thread's writes to played are complete when it is
  // read.
  user.join();
  return played;
}

void ExpectPlayed(const TPlayed& played, std::optional<TModalResult> result) {
  EXPECT_TRUE(played.Found) << "the dialog never showed";
  EXPECT_FALSE(played.LeftOpen) << "the script did not close the dialog";
  EXPECT_EQ(played.Result, result);
}

// An owner of 0 and the handle of a window already destroyed both make Show return std::nullopt
// without showing anything, which leaves the caller to ask another way.
TEST(WinDialog, WithoutTheHostsMainWindowNothingShowsAndTheCallerAsksAnotherWay) {
  // Created and destroyed at once, so its handle no longer names a window.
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
      // A code of spaces only still keeps OK disabled.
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
      // The code is checked only on confirmation; the spaces typed around it are gone.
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
    // A username of a single space counts as empty and disables Connect again.
    u.Type("edtKofUsername", " ");
    seen.emplace_back("user blanked", u.Enabled("btnConnect"));
    u.Type("edtKofUsername", "Demo");
    u.Click("btnConnect");
  });
  ExpectPlayed(played, mrOK);
  EXPECT_EQ(url, "https://vault.example");
  // The focus starts in the domain field, and the domain, never typed into, reads "SYSTEM" at the
  // end.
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
    // Backspace goes straight to the still empty third box and moves the focus back to the second.
    u.Key("edtDigit3", TSecondFactorDialog::kKeyBackspace);
    focus.push_back(u.Focus());
    // The digits from the second box on are typed again, so the second box is overwritten with "2"
    // and the sixth digit closes the dialog.
    for (int i = 2; i <= 6; ++i) u.Type("edtDigit" + std::to_string(i), std::to_string(i));
  });
  ExpectPlayed(played, mrOK);
  EXPECT_EQ(focus, (std::vector<std::string>{"edtDigit1", "edtDigit3", "edtDigit2"}));
  // Two digits typed set the progress bar to 2.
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
  // The type list starts at index 1 for a box made non-private, and choosing index 0 makes it
  // private.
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
      // The read-only dialog is left with Escape on btnClose; its result is whatever btnClose's
      // Result is, as the expectation below reads it.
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
    // Only the edited box had type 0 chosen, which makes it private.
    EXPECT_EQ(box.PrivateBox(), c.Modifiable);
  }
}

// True when INNER's screen rectangle lies wholly within OUTER's.
bool Inside(HWND inner, HWND outer) {
  RECT a{}, b{};
  ::GetWindowRect(inner, &a);
  ::GetWindowRect(outer, &b);
  return a.left >= b.left && a.top >= b.top && a.right <= b.right && a.bottom <= b.bottom;
}

// The secure group shows the fields read from the server only when asked; its
// fields sit inside it, and OK writes the edits and the chosen connection type.
TEST(WinDialog, ARecordsSecureFieldsShowOnRequestAndOkWritesTheEdits) {
  // Built without its secret fields. ReadSecrets returns a record that has them, and those are the
  // values the secure group shows once it is opened.
  TKofSecAccount record("Domain admin", "Break-glass", "server,ops", "plain note", "", "", "", "", "https://login", "");
  record.SetId(102);
  TPropertiesHooks hooks;
  hooks.ReadSecrets = [](std::string&) -> std::unique_ptr<TKofRecord> {
    return std::make_unique<TKofSecAccount>("Domain admin", "Break-glass", "server,ops", "plain note", "", "s3cret",
                                            "CORP\\admin", "dc01", "https://login", "line one\nline two");
  };
  TRecordDialog dialog(record, true, true, hooks);
  bool placed = false, hiddenAtFirst = false, shownOnRequest = false;
  std::string login, note;
  const TPlayed played = Play(dialog, [&](TUser& u) {
    placed = Inside(u.Item("edtSite"), u.Item("gbxIdentification")) && Inside(u.Item("edtLogin"), u.Item("gbxSecure"));
    hiddenAtFirst = !u.Visible("edtLogin") && u.Visible("sbShowSecureGroup");
    u.Click("sbShowSecureGroup");
    shownOnRequest = u.Visible("edtLogin") && !u.Visible("sbShowSecureGroup") && u.Visible("sbHideSecureGroup");
    login = u.Text("edtLogin");
    note = u.Text("memSecNote");
    u.Type("edtDescription", "Rotated");
    u.Choose("cbxConnectionType", 1);
    u.Click("btnOK");
  });
  ExpectPlayed(played, mrOK);
  EXPECT_TRUE(placed);
  EXPECT_TRUE(hiddenAtFirst);
  EXPECT_TRUE(shownOnRequest);
  EXPECT_EQ(login, "CORP\\admin");
  // The note's "\n" reaches the edit as "\r\n", the line break an edit shows.
  EXPECT_EQ(note, "line one\r\nline two");
  // dynamic_cast on a reference throws std::bad_cast if the target is not an account record.
  const auto& target = dynamic_cast<const TKofSecAccount&>(dialog.Target());
  EXPECT_EQ(target.Description(), "Rotated");
  EXPECT_EQ(static_cast<int>(target.Launcher()), 1);
  EXPECT_EQ(target.SecLoginName().View(), "CORP\\admin");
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
  // The memo holds a header line and then one tab-separated line per mapping, joined with "\r\n".
  // Checking the box swaps the mapped path for its evaluated form.
  EXPECT_EQ(plain, "Pattern\tMapped Path\r\n\\\\storage\\vault\t%DATA%\\vault");
  EXPECT_EQ(evaluated, "Pattern\tMapped Path\r\n\\\\storage\\vault\tD:\\data\\vault");
  EXPECT_TRUE(dialog.DisplayEvaluated());
}

// The kinds no dialog of the plugin uses yet: a list box, and a radio group inside a group box.
class TChoiceDialog final : public TKofDialog {
 public:
  // rgSize's Parent is gbxSize, so its small Left and Top place it within the group box, as the
  // test's Inside check confirms.
  TChoiceDialog() : TKofDialog("Choices", 320, 240) {
    TDialogControl list;
    list.Name = "lbColour", list.Kind = TControlKind::ListBox, list.Items = {"Red", "&Green", "Blue"};
    list.Hint = "Pick a colour";
    list.Left = 12, list.Top = 12, list.Width = 120, list.Height = 80;
    Add(std::move(list));
    TDialogControl box;
    box.Name = "gbxSize", box.Kind = TControlKind::GroupBox, box.Caption = "Size";
    box.Left = 150, box.Top = 12, box.Width = 150, box.Height = 120;
    Add(std::move(box));
    TDialogControl radio;
    radio.Name = "rgSize", radio.Kind = TControlKind::RadioGroup, radio.Parent = "gbxSize";
    radio.Items = {"&Small", "&Large"}, radio.ItemIndex = 0;
    radio.Left = 4, radio.Top = 0, radio.Width = 130, radio.Height = 80;
    Add(std::move(radio));
    // Starts empty; Changed fills it in.
    AddLabel("stChoice", "", 12, 150, 280);
    AddButtons({MakeButton("btnOK", "OK", mrOK)});
  }
  // The caption is built from the items as stored, so accelerator marks stay, and an unchosen list
  // shows "-". Colour 1 with size 1 gives "&Green / &Large".
  void Changed(const std::string&) override {
    const int colour = Control("lbColour").ItemIndex, size = Control("rgSize").ItemIndex;
    Control("stChoice").Caption = (colour >= 0 ? Control("lbColour").Items[colour] : "-") + " / " +
                                  (size >= 0 ? Control("rgSize").Items[size] : "-");
  }
};

TEST(WinDialog, AListBoxAndARadioGroupReportTheChoiceAndAHintShowsAsATip) {
  TChoiceDialog dialog;
  std::string choice, tip;
  bool radioInGroup = false;
  const TPlayed played = Play(dialog, [&](TUser& u) {
    // Part 2 of rgSize is its second radio button, "&Large".
    radioInGroup = Inside(u.Item("rgSize", 2), u.Item("gbxSize"));
    ::SendMessageW(u.Item("lbColour"), LB_SETCURSEL, 1, 0);
    ::SendMessageW(u.Dialog(), WM_COMMAND, MAKEWPARAM(ControlId(dialog, "lbColour"), LBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(u.Item("lbColour")));
    ::SendMessageW(u.Item("rgSize", 1), BM_SETCHECK, BST_UNCHECKED, 0);
    ::SendMessageW(u.Item("rgSize", 2), BM_SETCHECK, BST_CHECKED, 0);
    ::SendMessageW(u.Dialog(), WM_COMMAND, MAKEWPARAM(ControlId(dialog, "rgSize") + 2, BN_CLICKED),
                   reinterpret_cast<LPARAM>(u.Item("rgSize", 2)));
    choice = u.Text("stChoice");
    // Tooltip windows are top-level, so every one is searched until one returns a text for the
    // list box. The tool is named by the dialog window together with the list box's window handle.
    const HWND tips = ::FindWindowExW(nullptr, nullptr, TOOLTIPS_CLASSW, nullptr);
    wchar_t text[128] = {};
    TTTOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = u.Dialog();
    tool.uId = reinterpret_cast<UINT_PTR>(u.Item("lbColour"));
    tool.lpszText = text;
    for (HWND t = tips; t && tip.empty(); t = ::FindWindowExW(nullptr, t, TOOLTIPS_CLASSW, nullptr)) {
      ::SendMessageW(t, TTM_GETTEXTW, 128, reinterpret_cast<LPARAM>(&tool));
      tip = Utf8(text);
    }
    u.Click("btnOK");
  });
  ExpectPlayed(played, mrOK);
  EXPECT_TRUE(radioInGroup);
  EXPECT_EQ(choice, "&Green / &Large");
  EXPECT_EQ(dialog.Control("lbColour").ItemIndex, 1);
  EXPECT_EQ(dialog.Control("rgSize").ItemIndex, 1);
  EXPECT_EQ(tip, "Pick a colour");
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
  // A layout change shows "DE" and wipes what was typed in edtCode.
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
    // The posted close ends the dialog with mrCancel.
    u.CloseWindow();
  });
  ExpectPlayed(played, mrCancel);
  EXPECT_EQ(before, "EN");
  EXPECT_EQ(after, "DE");
  EXPECT_EQ(code, "");
}

// What a masked edit is told to show, recorded on the dialog's thread.
std::vector<std::string> gShownTexts;
// The edit's own window procedure, saved when the script replaces it.
WNDPROC gEditProc = nullptr;
// Runs on the dialog's thread, as every window procedure does, and records each WM_SETTEXT text
// before passing the message on unchanged.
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
  // The typed text is recorded first, then the dialog overwrites it with "****" and finally
  // empties the edit.
  EXPECT_EQ(gShownTexts, (std::vector<std::string>{"9876", "****", ""}));
}

// ---- a login through the exports

std::deque<std::string> gAnswers;
// Each request is kept as "type title: text".
std::vector<std::string> gRequests;

// A null text gives an empty string.
std::string Narrow(const wfx::WCHAR* text) {
  return text ? Utf16ToUtf8(std::u16string_view(text, std::char_traits<char16_t>::length(text))) : std::string();
}

int OnProgress(int, wfx::WCHAR*, wfx::WCHAR*, int) { return 0; }
void OnLog(int, int, wfx::WCHAR*) {}

// Answers from the queue, in order; messages and questions are answered yes.
wfx::BOOL OnRequest(int, int type, wfx::WCHAR* title, wfx::WCHAR* text, wfx::WCHAR* returned, int maxlen) {
  gRequests.push_back(std::to_string(type) + " " + Narrow(title) + ": " + Narrow(text));
  // Messages and questions are answered yes without using the queue.
  if (type == wfx::RT_MsgOK || type == wfx::RT_MsgYesNo || type == wfx::RT_MsgOKCancel) return wfx::kTrue;
  // With no answer left, or nowhere to write one, the request is refused.
  if (gAnswers.empty() || !returned || maxlen <= 0) return wfx::kFalse;
  const std::u16string answer = Utf8ToUtf16(gAnswers.front());
  gAnswers.pop_front();
  // The answer is cut to leave room for the terminating zero; with maxlen 4, "SYSTEM" becomes
  // "SYS".
  const std::size_t n = std::min<std::size_t>(answer.size(), static_cast<std::size_t>(maxlen - 1));
  std::copy_n(answer.data(), n, returned);
  returned[n] = 0;
  return wfx::kTrue;
}

// Looks up an exported symbol by name and casts it to the export's function type T.
template <class T>
T Export(void* library, const char* name) {
  return reinterpret_cast<T>(LibrarySymbol(library, name));
}

// Plays the user while the exports run: the login dialogs are answered as the
// demo user, any other dialog is closed; their captions are kept in order.
class TLoginUser {
 public:
  // FThread is the last member, so FDone and FCaptions are already constructed when the thread
  // starts using them.
  explicit TLoginUser(DWORD thread) : FThread([this, thread] { Play(thread); }) {}
  ~TLoginUser() { Stop(); }
  TLoginUser(const TLoginUser&) = delete;
  TLoginUser& operator=(const TLoginUser&) = delete;

  // Safe to call twice: after the first join the thread is no longer joinable, so the destructor's
  // call only returns the captions.
  std::vector<std::string> Stop() {
    FDone = true;
    if (FThread.joinable()) FThread.join();
    return FCaptions;
  }

 private:
  void Play(DWORD thread) {
    // Made alike, for the names of their controls.
    const TLoginDialogExt login("", "", "", "");
    const TAccessCodeDialog code("", "", false);
    while (!FDone) {
      // Short waits of about 200 ms, so FDone is checked often enough for Stop to end the loop
      // quickly.
      const HWND dialog = WaitForDialog(thread, 10);
      if (!dialog) continue;
      const std::string caption = WindowCaption(dialog);
      FCaptions.push_back(caption);
      if (caption.starts_with("Login to ")) {
        TUser u(login, dialog, thread);
        u.Type("edtKofPswd", "demo");
        u.Click("btnConnect");
      } else if (caption.ends_with(" - Access Code")) {
        TUser u(code, dialog, thread);
        u.Type("edtKofAccessCode", "1234");
        u.Click("btnOK");
      } else {
        ::PostMessageW(dialog, WM_CLOSE, 0, 0);
      }
      while (::IsWindow(dialog) && !FDone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::atomic<bool> FDone{false};
  // Written only by the thread and read after it was joined.
  std::vector<std::string> FCaptions;
  std::thread FThread;
};

// Once the host told its main window, the login of a session asks in the
// plugin's Win32 dialogs; before, RequestProc asks (here: for the new session).
TEST(WinDialogFlow, ALoginThroughTheExportsIsAnsweredInTheWin32Dialogs) {
  const std::string plugin = FromEnv("KOF_PLUGIN"), url = FromEnv("KOF_TEST_SERVER_URL");
  ASSERT_FALSE(plugin.empty()) << "KOF_PLUGIN names the plugin";
  ASSERT_FALSE(url.empty()) << "KOF_TEST_SERVER_URL names the test server";
  // The plugin's registry key is removed before and after the test, so no saved sessions affect
  // it.
  TKofRegistry(TRegRoot::CurrentUser).DeleteKey("Software\\Varnok\\Koffra TC Plugin");
  std::string error;
  void* library = OpenLibrary(WindowsPath(plugin), error);
  ASSERT_NE(library, nullptr) << error;
  wfx::FsDefaultParamStruct params{};
  params.size = sizeof params;
  params.PluginInterfaceVersionHi = 2;
  params.PluginInterfaceVersionLow = 10;
  Export<wfx::FsSetDefaultParams_t>(library, "FsSetDefaultParams")(&params);
  ASSERT_EQ(Export<wfx::FsInitW_t>(library, "FsInitW")(1, &OnProgress, &OnLog, &OnRequest), 0);
  // FsMkDirW on "\\Demo" makes a new session; its questions reach RequestProc and take these
  // answers in this order.
  gAnswers = {url, "SYSTEM", "demo"};
  std::u16string session = u"\\Demo";
  ASSERT_TRUE(Export<wfx::FsMkDirW_t>(library, "FsMkDirW")(session.data()));
  // Only the requests made after this point, once the main window is known, are checked below.
  const std::size_t asked = gRequests.size();

  TMainWindow main;
  std::u16string none(wfx::kMaxPath, u'\0'), verb = u"MODE I";
  // Passes the main window's handle as the first argument along with the verb "MODE I". The path
  // is a writable buffer of zeros.
  Export<wfx::FsExecuteFileW_t>(library, "FsExecuteFileW")(reinterpret_cast<void*>(main.Handle()), none.data(),
                                                           verb.data());
  // Watches this thread, because the dialogs show on the thread that calls the exports.
  TLoginUser user(::GetCurrentThreadId());
  std::vector<std::string> listed;
  wfx::WIN32_FIND_DATAW found{};
  const wfx::HANDLE h = Export<wfx::FsFindFirstW_t>(library, "FsFindFirstW")(session.data(), &found);
  // The listing is read until FsFindNextW fails, and its handle is then closed.
  if (h != wfx::kInvalidHandle) {
    do listed.push_back(Narrow(found.cFileName));
    while (Export<wfx::FsFindNextW_t>(library, "FsFindNextW")(h, &found));
    Export<wfx::FsFindClose_t>(library, "FsFindClose")(h);
  }
  // The user thread is stopped before the library is unloaded.
  const std::vector<std::string> captions = user.Stop();
  CloseLibrary(library);
  TKofRegistry(TRegRoot::CurrentUser).DeleteKey("Software\\Varnok\\Koffra TC Plugin");

  EXPECT_NE(std::find(listed.begin(), listed.end(), "Projects"), listed.end());
  // Exactly one dialog appeared, the login; no access code dialog showed.
  EXPECT_EQ(captions, (std::vector<std::string>{"Login to Demo"}));
  // RequestProc still brings the messages and questions (the server's certificate), but no field.
  for (auto it = gRequests.begin() + static_cast<std::ptrdiff_t>(asked); it != gRequests.end(); ++it)
    EXPECT_TRUE(it->starts_with(std::to_string(wfx::RT_MsgOK) + " ") || it->starts_with(std::to_string(wfx::RT_MsgYesNo) + " ") ||
                it->starts_with(std::to_string(wfx::RT_MsgOKCancel) + " "))
        << *it;
}

}  // namespace
}  // namespace kof::win
