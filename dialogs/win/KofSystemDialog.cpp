/*
 * Shows a TKofDialog as a modal Win32 dialog: an in-memory template gives only the caption and
 * font, and WM_INITDIALOG creates one main window, plus any browse or radio buttons, for each
 * control. The dialog object holds all values. Each event copies what the user changed from the
 * windows into it (Read, ReadAll), lets it react (Click, Key, KeyboardLayoutChanged), then Push
 * compares a snapshot taken before with one taken after and sends only the differences back. One
 * TRun per Show holds the windows and the result. It is reached from the dialog window's DWLP_USER
 * from WM_INITDIALOG to WM_NCDESTROY. gInnermost chains nested dialogs so a dialog opened from
 * another's event is owned by it.
 */
#include "dialogs/win/KofSystemDialog.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dialogs/KofSystemDialog.h"
#include "support/SecureString.h"

namespace kof {

// The owner callback is kept and called again on each Show, so the main window may become known
// later.
std::unique_ptr<TKofDialogRunner> SystemDialogRunner(std::function<uint64_t()> owner) {
  return std::make_unique<win::TWinDialogRunner>(std::move(owner));
}

namespace win {
namespace {

// Control i gets the id 1000 + 64 * i, and the ids after it belong to its parts: control 2 has
// 1128, and its browse button or first radio button has 1129.
constexpr int kFirstId = 1000;
constexpr int kIdsPerControl = 64;
// The browse button's width, taken off the file edit's width together with a 2-pixel gap.
constexpr int kBrowseWidth = 26;
// Where a group box's children start inside its frame: below its caption.
constexpr int kGroupLeft = 2, kGroupTop = 16;
// Each radio button gets a row of this height, stacked below the group's caption.
constexpr int kRadioHeight = 22;
// Added to a combo box's window height, which for a drop-down list sets how far its list opens.
constexpr int kDropDownHeight = 200;

using TWide = std::vector<wchar_t, WipingAllocator<wchar_t>>;

// UTF-8 to zero-terminated UTF-16 in wiping storage.
TWide ToWide(std::string_view text) {
  // An empty text skips the length query and yields a lone terminator.
  const int n =
      text.empty() ? 0 : ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // One more element than the characters holds the terminator, so data() can be passed as a C
  // string.
  TWide wide(static_cast<std::size_t>(n) + 1, L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// N counts UTF-16 units without a terminator; zero or less gives an empty string, and the UTF-8
// copy is wiped when freed.
SecureString FromWide(const wchar_t* text, int n) {
  const int bytes = n > 0 ? ::WideCharToMultiByte(CP_UTF8, 0, text, n, nullptr, 0, nullptr, nullptr) : 0;
  std::vector<char, WipingAllocator<char>> utf8(static_cast<std::size_t>(bytes > 0 ? bytes : 0));
  if (bytes > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, n, utf8.data(), bytes, nullptr, nullptr);
  return SecureString(std::string_view(utf8.data(), utf8.size()));
}

SecureString WindowText(HWND window) {
  const int n = ::GetWindowTextLengthW(window);
  TWide buffer(static_cast<std::size_t>(n) + 1, L'\0');
  // GetWindowTextW returns the count copied without the terminator, so the result never carries
  // the trailing zero.
  return FromWide(buffer.data(), ::GetWindowTextW(window, buffer.data(), n + 1));
}

// A multi-line edit shows line breaks as CR LF only.
SecureString WithLineEnds(std::string_view text) {
  // "a\nb" becomes "a\r\nb", while "a\r\nb" stays as it is, so a text never gets a doubled CR.
  SecureString out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.PushBack('\r');
    out.PushBack(text[i]);
  }
  return out;
}

// The text as the control's window shows it.
SecureString Shown(const TDialogControl& c, std::string_view text) {
  return c.Kind == TControlKind::Memo ? WithLineEnds(text) : SecureString(text);
}

// The wide copy is held in wiping storage only until the call returns.
void SetText(HWND window, const SecureString& text) { ::SetWindowTextW(window, ToWide(text.View()).data()); }

// Overwritten, then emptied: what the edit held before does not stay in its buffer as it was.
void Overwrite(HWND window) {
  // As many stars as the edit holds characters, so the overwrite covers the whole old text.
  const std::wstring stars(static_cast<std::size_t>(::GetWindowTextLengthW(window)), L'*');
  ::SetWindowTextW(window, stars.c_str());
  ::SetWindowTextW(window, L"");
}

// Finds the module holding this code from the address of a static inside it, so windows are
// registered to it and not to the host's executable. The reference count is left unchanged, so
// nothing needs releasing.
HINSTANCE Instance() {
  static const int anchor = 0;
  HMODULE module = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&anchor), &module);
  return module;
}

// Registers the common control classes once per process, including the progress bar and tooltip
// classes used below.
void LoadCommonControls() {
  static std::once_flag once;
  std::call_once(once, [] {
    INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&classes);
  });
}

// The windows that show one control.
struct TWindows {
  HWND Main = nullptr;
  std::vector<HWND> Parts;      // a file edit's browse button, a radio group's buttons
  WNDPROC KeyTarget = nullptr;  // the window procedure of a control whose keys the dialog hears first
};

// What the windows show of a control, to send only what an event changed.
struct TShown {
  // Text is filled only where the control's Editable() holds; for other kinds it stays empty, so
  // their text is never compared.
  SecureString Text;
  std::string Caption;
  std::vector<std::string> Items;
  // Enabled and Visible are the effective states through all enclosing group boxes, not just the
  // control's own flags.
  bool Enabled, Visible, Checked, ReadOnly;
  int ItemIndex, Position, Max;
};

// The state of one Show. DefaultId caches the id last sent with DM_SETDEFID. Result keeps the
// first close, and Failed marks an exception while the dialog was filling.
struct TRun {
  explicit TRun(TKofDialog& dialog) : Dialog(dialog) {}
  TKofDialog& Dialog;
  HWND Window = nullptr;
  HWND Tips = nullptr;
  HFONT Font = nullptr;
  int DefaultId = 0;
  std::vector<TWindows> Windows;
  HWND Covered = nullptr;  // the dialog of ours this one is shown over
  TModalResult Result = mrNone;
  bool Failed = false;
  bool Pushing = false;  // our own changes make the windows report changes
};

// Our innermost dialog on screen: a dialog opened from another's event belongs to it. Each
// run keeps the one it covers. Prompts run one at a time under the plugin lock; not
// thread_local, since a thread-local object with a destructor would keep the DLL loaded.
std::atomic<HWND> gInnermost{nullptr};

// Sets run.Pushing for a scope and restores the previous value, so nested pushes keep it set until
// the outermost ends. OnKey and OnCommand ignore events while it is set.
class TPushing {
 public:
  explicit TPushing(TRun& run) : FRun(run), FWas(std::exchange(run.Pushing, true)) {}
  ~TPushing() { FRun.Pushing = FWas; }
  TPushing(const TPushing&) = delete;
  TPushing& operator=(const TPushing&) = delete;

 private:
  TRun& FRun;
  bool FWas;
};

// Index 0 gives 1000 and index 1 gives 1064.
int IdOf(std::size_t index) { return kFirstId + static_cast<int>(index) * kIdsPerControl; }

const TDialogControl* ParentOf(const TKofDialog& d, const TDialogControl& c) {
  // Null for no parent or a parent name the dialog does not hold, which ends the walks below.
  return c.Parent.empty() || !d.Has(c.Parent) ? nullptr : &d.Control(c.Parent);
}

// A control shows, and takes input, only while each group box around it does.
template <class Fn>
bool AllUp(const TKofDialog& d, const TDialogControl& c, Fn&& holds) {
  // The depth bound ends a cycle of parent names after as many steps as there are controls, plus
  // one.
  std::size_t depth = 0;
  for (const TDialogControl* p = &c; p && depth <= d.Controls().size(); p = ParentOf(d, *p), ++depth)
    if (!holds(*p)) return false;
  return true;
}
bool ShownVisible(const TKofDialog& d, const TDialogControl& c) {
  return AllUp(d, c, [](const TDialogControl& x) { return x.Visible; });
}
bool ShownEnabled(const TKofDialog& d, const TDialogControl& c) {
  return AllUp(d, c, [](const TDialogControl& x) { return x.Enabled; });
}

// The control's place in the dialog's client area: a group box's children are placed inside it.
POINT Origin(const TKofDialog& d, const TDialogControl& c) {
  // A child at 5,10 in a group box at 20,30 lands at 27,56 (20+2+5, 30+16+10).
  POINT at{c.Left, c.Top};
  std::size_t depth = 0;
  for (const TDialogControl* p = ParentOf(d, c); p && depth < d.Controls().size(); p = ParentOf(d, *p), ++depth)
    at.x += p->Left + kGroupLeft, at.y += p->Top + kGroupTop;
  return at;
}

std::vector<TShown> Snapshot(const TKofDialog& d) {
  // One entry per control in the order of Controls(), so Push and Read can match entries by index.
  std::vector<TShown> shown;
  shown.reserve(d.Controls().size());
  for (const auto& c : d.Controls())
    shown.push_back({SecureString(c.Editable() ? c.Text.View() : std::string_view()), c.Caption, c.Items,
                     ShownEnabled(d, c), ShownVisible(d, c), c.Checked, c.ReadOnly, c.ItemIndex, c.Position, c.Max});
  return shown;
}

// Kinds whose window text is their caption; for edits the window text is their value instead.
bool HasCaption(TControlKind kind) {
  return kind == TControlKind::Label || kind == TControlKind::Button || kind == TControlKind::CheckBox ||
         kind == TControlKind::GroupBox || kind == TControlKind::RadioGroup;
}

bool IsEdit(TControlKind kind) {
  return kind == TControlKind::Edit || kind == TControlKind::Memo || kind == TControlKind::FileNameEdit;
}

HWND MakeWindow(TRun& run, const wchar_t* cls, const std::wstring& text, DWORD style, DWORD exStyle, int id, int left,
                int top, int width, int height) {
  // Every window is a child of the dialog with ID as its control id; a failed creation returns
  // null, which later code checks through w.Main.
  HWND window = ::CreateWindowExW(exStyle, cls, text.c_str(), WS_CHILD | style, left, top, width, height, run.Window,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Instance(), nullptr);
  if (window) ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(run.Font), FALSE);
  return window;
}

void Fill(HWND window, const TDialogControl& c) {
  // The list is emptied first, so a repeated Fill replaces the items instead of appending.
  const bool combo = c.Kind == TControlKind::ComboBox;
  ::SendMessageW(window, combo ? CB_RESETCONTENT : LB_RESETCONTENT, 0, 0);
  for (const std::string& item : Unmarked(c.Items))
    ::SendMessageW(window, combo ? CB_ADDSTRING : LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item).c_str()));
}

void Select(const TWindows& w, const TDialogControl& c) {
  // An index of -1 clears the selection of a combo or list box and leaves every radio button
  // unchecked.
  const auto index = static_cast<WPARAM>(c.ItemIndex);
  if (c.Kind == TControlKind::ComboBox) ::SendMessageW(w.Main, CB_SETCURSEL, index, 0);
  if (c.Kind == TControlKind::ListBox) ::SendMessageW(w.Main, LB_SETCURSEL, index, 0);
  if (c.Kind == TControlKind::RadioGroup)
    for (std::size_t j = 0; j < w.Parts.size(); ++j)
      ::SendMessageW(w.Parts[j], BM_SETCHECK, static_cast<int>(j) == c.ItemIndex ? BST_CHECKED : BST_UNCHECKED, 0);
}

void AddTip(TRun& run, HWND control, const std::string& hint) {
  // The tooltip window is made on the first hint and owned by the dialog. TTF_IDISHWND keys each
  // tool by the control's handle, and TTF_SUBCLASS lets the tooltip see the mouse without relayed
  // messages.
  if (!run.Tips)
    run.Tips = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, run.Window, nullptr,
                                 Instance(), nullptr);
  // Without a tooltip window, or for a control whose window failed, the hint is dropped.
  if (!run.Tips || !control) return;
  std::wstring text = Wide(hint);
  TTTOOLINFOW tool{};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = run.Window;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = text.data();
  ::SendMessageW(run.Tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  ::SendMessageW(run.Tips, TTM_SETMAXTIPWIDTH, 0, 400);
}

// Declared ahead because KeyProc calls it and it is defined after the event helpers.
void OnKey(TRun& run, std::size_t index, int key);

// Null before WM_INITDIALOG stores the run and after Forget clears it.
TRun* RunOf(HWND dialog) { return reinterpret_cast<TRun*>(::GetWindowLongPtrW(dialog, DWLP_USER)); }

// A control whose key presses the dialog wants hears of them before the control acts on them.
LRESULT CALLBACK KeyProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The run comes from the dialog (the parent), and the control's index from its id.
  TRun* run = RunOf(::GetParent(window));
  const int id = ::GetDlgCtrlID(window);
  const auto index = static_cast<std::size_t>((id - kFirstId) / kIdsPerControl);
  // A window that no run or control claims, or whose saved procedure is gone, gets default
  // handling.
  if (!run || id < kFirstId || index >= run->Windows.size() || !run->Windows[index].KeyTarget)
    return ::DefWindowProcW(window, msg, wParam, lParam);
  const WNDPROC target = run->Windows[index].KeyTarget;
  if (msg == WM_KEYDOWN) {
    // Exceptions are swallowed because this runs inside the system's message dispatch; the
    // original procedure still sees the key.
    try {
      OnKey(*run, index, static_cast<int>(wParam));
    } catch (...) {
    }
  }
  // On the last message the original procedure is put back and forgotten, so no later message
  // reaches KeyProc for this window.
  if (msg == WM_NCDESTROY) {
    ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(target));
    run->Windows[index].KeyTarget = nullptr;
  }
  return ::CallWindowProcW(target, window, msg, wParam, lParam);
}

DWORD EditStyle(const TDialogControl& c) {
  // WS_GROUP starts a new arrow-key group at each control.
  DWORD style = WS_TABSTOP | WS_GROUP | (c.ReadOnly ? ES_READONLY : 0);
  // A memo ignores Masked; only a single-line edit gets ES_PASSWORD.
  if (c.Kind == TControlKind::Memo) return style | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL;
  return style | ES_AUTOHSCROLL | (c.Masked ? ES_PASSWORD : 0);
}

// The control's windows as the dialog holds it before Init; edits start empty
// (their texts come with the first push, never through the template).
void Create(TRun& run, std::size_t index) {
  const TKofDialog& d = run.Dialog;
  const TDialogControl& c = d.Controls()[index];
  TWindows& w = run.Windows[index];
  // Computed once, so the main window and its parts share the same origin and shown state.
  const POINT at = Origin(d, c);
  const DWORD state = (ShownVisible(d, c) ? WS_VISIBLE : 0) | (ShownEnabled(d, c) ? 0 : WS_DISABLED);
  const int id = IdOf(index);
  const std::wstring caption = Wide(c.Caption);
  switch (c.Kind) {
    case TControlKind::Label: {
      // A sunken label is centred both ways; a plain one is left-aligned.
      const DWORD style = c.Sunken ? SS_CENTER | SS_CENTERIMAGE | SS_SUNKEN | SS_NOPREFIX : SS_LEFT;
      w.Main = MakeWindow(run, L"STATIC", caption, state | style, 0, id, at.x, at.y, c.Width, c.Height);
      break;
    }
    case TControlKind::Edit:
    case TControlKind::Memo:
    case TControlKind::FileNameEdit: {
      const bool browse = c.Kind == TControlKind::FileNameEdit;
      // A width of 200 gives a 172-pixel edit and a 26-pixel button at 174 from the edit's left.
      const int width = browse ? c.Width - kBrowseWidth - 2 : c.Width;
      w.Main = MakeWindow(run, L"EDIT", L"", state | EditStyle(c), WS_EX_CLIENTEDGE, id, at.x, at.y, width, c.Height);
      if (c.MaxLength > 0) ::SendMessageW(w.Main, EM_SETLIMITTEXT, static_cast<WPARAM>(c.MaxLength), 0);
      if (!c.TextHint.empty())
        ::SendMessageW(w.Main, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(Wide(c.TextHint).c_str()));
      if (browse)
        w.Parts.push_back(MakeWindow(run, L"BUTTON", L"...", (state & WS_VISIBLE) | BS_PUSHBUTTON | WS_TABSTOP |
                                         (ShownEnabled(d, c) && !c.ReadOnly ? 0 : WS_DISABLED),
                                     0, id + 1, at.x + width + 2, at.y, kBrowseWidth, c.Height));
      break;
    }
    case TControlKind::Button:
      w.Main = MakeWindow(run, L"BUTTON", caption, state | BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 0, id, at.x, at.y,
                          c.Width, c.Height);
      break;
    case TControlKind::CheckBox:
      w.Main = MakeWindow(run, L"BUTTON", caption, state | BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, 0, id, at.x, at.y,
                          c.Width, c.Height);
      ::SendMessageW(w.Main, BM_SETCHECK, c.Checked ? BST_CHECKED : BST_UNCHECKED, 0);
      break;
    case TControlKind::ComboBox:
    case TControlKind::ListBox: {
      const bool combo = c.Kind == TControlKind::ComboBox;
      // The combo's window height includes its drop-down list.
      w.Main = combo ? MakeWindow(run, L"COMBOBOX", L"", state | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_GROUP,
                                  0, id, at.x, at.y, c.Width, c.Height + kDropDownHeight)
                     : MakeWindow(run, L"LISTBOX", L"",
                                  state | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP | WS_GROUP,
                                  WS_EX_CLIENTEDGE, id, at.x, at.y, c.Width, c.Height);
      Fill(w.Main, c);
      Select(w, c);
      break;
    }
    case TControlKind::GroupBox:
    case TControlKind::RadioGroup:
      w.Main = MakeWindow(run, L"BUTTON", caption, state | BS_GROUPBOX, 0, id, at.x, at.y, c.Width, c.Height);
      if (c.Kind != TControlKind::RadioGroup) break;
      // Buttons take ids id+1 onward; the loop stops at 63 items so every id stays within the
      // control's 64. WS_GROUP on the first lets the arrow keys move among them.
      for (std::size_t j = 0; j < c.Items.size() && static_cast<int>(j) + 1 < kIdsPerControl; ++j)
        w.Parts.push_back(MakeWindow(run, L"BUTTON", Wide(c.Items[j]),
                                     state | BS_AUTORADIOBUTTON | WS_TABSTOP | (j == 0 ? WS_GROUP : 0), 0,
                                     id + 1 + static_cast<int>(j), at.x + 8,
                                     at.y + kGroupTop + static_cast<int>(j) * kRadioHeight, c.Width - 16, kRadioHeight));
      Select(w, c);
      break;
    case TControlKind::ProgressBar:
      // The range runs from 0 to Max.
      w.Main = MakeWindow(run, PROGRESS_CLASSW, L"", state, 0, id, at.x, at.y, c.Width, c.Height);
      ::SendMessageW(w.Main, PBM_SETRANGE32, 0, c.Max);
      ::SendMessageW(w.Main, PBM_SETPOS, static_cast<WPARAM>(c.Position), 0);
      break;
  }
  // Controls with Keys are subclassed, and their old procedure is saved in KeyTarget for KeyProc
  // to call.
  if (c.Keys && w.Main)
    w.KeyTarget = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(w.Main, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&KeyProc)));
  if (!c.Hint.empty()) {
    AddTip(run, w.Main, c.Hint);
    // The same hint goes to each part, so the browse and radio buttons show it too.
    for (HWND part : w.Parts) AddTip(run, part, c.Hint);
  }
}

// Enter presses the default button that shows (the last one, as in the host's forms).
void UpdateDefault(TRun& run) {
  // With no shown default button IDOK is the default, which OnCommand ignores because it is below
  // kFirstId.
  int id = IDOK;
  const auto& controls = run.Dialog.Controls();
  for (std::size_t i = 0; i < controls.size(); ++i)
    if (controls[i].Kind == TControlKind::Button && controls[i].Default && ShownVisible(run.Dialog, controls[i]))
      id = IdOf(i);
  // DM_SETDEFID is sent only when the id changes.
  if (id != run.DefaultId) ::SendMessageW(run.Window, DM_SETDEFID, static_cast<WPARAM>(id), 0);
  run.DefaultId = id;
}

void ShowAll(const TWindows& w, bool visible) {
  ::ShowWindow(w.Main, visible ? SW_SHOWNA : SW_HIDE);
  for (HWND part : w.Parts) ::ShowWindow(part, visible ? SW_SHOWNA : SW_HIDE);
}

void Apply(TRun& run, std::size_t i, const TShown& was, const TShown& now) {
  const TDialogControl& c = run.Dialog.Controls()[i];
  const TWindows& w = run.Windows[i];
  // A control whose window failed to be made gets nothing.
  if (!w.Main) return;
  // The edit gets the text as Shown turns it, so a memo receives CR LF line ends.
  if (IsEdit(c.Kind) && now.Text.View() != was.Text.View()) SetText(w.Main, Shown(c, now.Text.View()));
  if (HasCaption(c.Kind) && now.Caption != was.Caption) ::SetWindowTextW(w.Main, Wide(now.Caption).c_str());
  if (now.Checked != was.Checked) ::SendMessageW(w.Main, BM_SETCHECK, now.Checked ? BST_CHECKED : BST_UNCHECKED, 0);
  const bool lists = c.Kind == TControlKind::ComboBox || c.Kind == TControlKind::ListBox;
  if (lists && now.Items != was.Items) Fill(w.Main, c);
  // A refill clears the selection, so it is sent again after new items even when the index is the
  // same.
  if ((lists && now.Items != was.Items) || now.ItemIndex != was.ItemIndex) Select(w, c);
  if (now.Max != was.Max) ::SendMessageW(w.Main, PBM_SETRANGE32, 0, now.Max);
  if (now.Position != was.Position) ::SendMessageW(w.Main, PBM_SETPOS, static_cast<WPARAM>(now.Position), 0);
  if (IsEdit(c.Kind) && now.ReadOnly != was.ReadOnly) ::SendMessageW(w.Main, EM_SETREADONLY, now.ReadOnly, 0);
  // A change of ReadOnly alone also recomputes enabling, because a read-only file edit's browse
  // button is off.
  if (now.Enabled != was.Enabled || now.ReadOnly != was.ReadOnly) {
    ::EnableWindow(w.Main, now.Enabled);
    const bool partsUp = now.Enabled && !(c.Kind == TControlKind::FileNameEdit && now.ReadOnly);
    for (HWND part : w.Parts) ::EnableWindow(part, partsUp);
  }
  if (now.Visible != was.Visible) ShowAll(w, now.Visible);
}

// A radio group focuses its chosen button, or the first one when none is chosen or the index is
// out of range.
HWND FocusWindow(const TRun& run, std::size_t index) {
  const TWindows& w = run.Windows[index];
  const int chosen = run.Dialog.Controls()[index].ItemIndex;
  if (run.Dialog.Controls()[index].Kind == TControlKind::RadioGroup && !w.Parts.empty())
    return w.Parts[chosen >= 0 && static_cast<std::size_t>(chosen) < w.Parts.size() ? chosen : 0];
  return w.Main;
}

std::size_t IndexOf(const TKofDialog& d, std::string_view name) {
  for (std::size_t i = 0; i < d.Controls().size(); ++i)
    if (d.Controls()[i].Name == name) return i;
  // Not found gives Controls().size(), which callers test against their sizes.
  return d.Controls().size();
}

// Sends what changed since BEFORE was taken; showing, the focus goes where the
// dialog wants it. True when the focus was set.
bool Push(TRun& run, const std::vector<TShown>& before, bool showing = false) {
  // Pushing is set so the notifications our own changes raise are not read back as user input.
  const TPushing pushing(run);
  TKofDialog& d = run.Dialog;
  // Windows the dialog asked to be wiped are overwritten before the new text is set into them.
  for (const std::string& name : d.TakeWipes()) {
    const std::size_t i = IndexOf(d, name);
    if (i < run.Windows.size() && run.Windows[i].Main) Overwrite(run.Windows[i].Main);
  }
  const std::vector<TShown> now = Snapshot(d);
  for (std::size_t i = 0; i < now.size() && i < before.size(); ++i) Apply(run, i, before[i], now[i]);
  UpdateDefault(run);
  const std::size_t focus = IndexOf(d, d.FocusName());
  // The focus moves when the dialog asked for it, consuming the request, or when the dialog is
  // first shown. WM_NEXTDLGCTL with TRUE takes the handle in wParam.
  if ((d.TakeFocusRequest() || showing) && focus < run.Windows.size() && FocusWindow(run, focus)) {
    ::SendMessageW(run.Window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(FocusWindow(run, focus)), TRUE);
    return true;
  }
  // The focus does not stay on a control that was just disabled or hidden.
  const HWND focused = ::GetFocus();
  if (focused && ::IsChild(run.Window, focused) && (!::IsWindowEnabled(focused) || !::IsWindowVisible(focused)))
    ::SendMessageW(run.Window, WM_NEXTDLGCTL, 0, FALSE);
  return false;
}

// Copies a control's value from its windows into the dialog, and notes it as shown so that it is not sent back.
void Read(TRun& run, std::size_t index, std::vector<TShown>& shown) {
  TKofDialog& d = run.Dialog;
  const TDialogControl& c = d.Controls()[index];
  const TWindows& w = run.Windows[index];
  TShown& s = shown[index];
  // A control whose window failed to be made keeps the dialog's value.
  if (!w.Main) return;
  switch (c.Kind) {
    case TControlKind::Edit:
    case TControlKind::Memo:
    case TControlKind::FileNameEdit: {
      SecureString text = WindowText(w.Main);
      // Compared with the text as it was sent, so a memo's added CR does not count as typing and
      // an unchanged edit is not set again.
      if (text.View() == Shown(c, s.Text.View()).View()) return;
      // The text is noted as shown, so the Push after this event does not send it back.
      s.Text = std::move(text);
      d.SetValue(c.Name, s.Text.View());
      break;
    }
    case TControlKind::CheckBox:
      s.Checked = ::SendMessageW(w.Main, BM_GETCHECK, 0, 0) == BST_CHECKED;
      d.SetChecked(c.Name, s.Checked);
      break;
    case TControlKind::ComboBox:
    case TControlKind::ListBox:
      s.ItemIndex = static_cast<int>(
          ::SendMessageW(w.Main, c.Kind == TControlKind::ComboBox ? CB_GETCURSEL : LB_GETCURSEL, 0, 0));
      d.SetItemIndex(c.Name, s.ItemIndex);
      break;
    case TControlKind::RadioGroup:
      s.ItemIndex = -1;
      for (std::size_t j = 0; j < w.Parts.size(); ++j)
        if (::SendMessageW(w.Parts[j], BM_GETCHECK, 0, 0) == BST_CHECKED) s.ItemIndex = static_cast<int>(j);
      d.SetItemIndex(c.Name, s.ItemIndex);
      break;
    default: break;
  }
}

void ReadAll(TRun& run, std::vector<TShown>& shown) {
  for (std::size_t i = 0; i < run.Dialog.Controls().size(); ++i) {
    const TDialogControl& c = run.Dialog.Controls()[i];
    // Only the control's own flags are tested, not those of enclosing group boxes. Reading before
    // a click or key lets the dialog see typing that raised no change event.
    if (c.Visible && c.Enabled && !c.ReadOnly) Read(run, i, shown);
  }
}

void Close(TRun& run, TModalResult result) {
  // The first result wins; EndDialog makes the modal loop return after the current message.
  if (run.Result != mrNone) return;
  run.Result = result;
  ::EndDialog(run.Window, result);
}

void CloseIfDecided(TRun& run) {
  // The dialog's handlers may decide to close through Closing(), which is acted on after their
  // changes were pushed.
  if (run.Dialog.Closing() != mrNone) Close(run, run.Dialog.Closing());
}

void OnKey(TRun& run, std::size_t index, int key) {
  if (run.Pushing || run.Result != mrNone) return;
  // GetKeyState sets the high bit, making the value negative, while a key is held; any of Shift,
  // Ctrl or Alt counts.
  const bool modifiers = (::GetKeyState(VK_SHIFT) | ::GetKeyState(VK_CONTROL) | ::GetKeyState(VK_MENU)) < 0;
  // The snapshot is taken before ReadAll, so Read can mark what came from the windows as already
  // shown.
  std::vector<TShown> before = Snapshot(run.Dialog);
  ReadAll(run, before);
  run.Dialog.Key(run.Dialog.Controls()[index].Name, key, modifiers);
  Push(run, before);
  CloseIfDecided(run);
}

// The edit's button: the chosen file goes into the edit, which reports the change.
void Browse(TRun& run, std::size_t index) {
  const TDialogControl& c = run.Dialog.Controls()[index];
  // The buffer handed to the open-file dialog, in wide characters.
  std::wstring file(32768, L'\0');
  const std::wstring typed = Wide(c.Text.View());
  std::wstring folder;
  const DWORD attributes = typed.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(typed.c_str());
  // An existing folder becomes the starting folder; otherwise the typed text, if it fits, is
  // offered as the file name.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    folder = typed;
  else if (typed.size() < file.size())
    std::copy(typed.begin(), typed.end(), file.begin());
  const std::wstring title = Wide(c.Caption);
  OPENFILENAMEW choice{};
  choice.lStructSize = sizeof choice;
  choice.hwndOwner = run.Window;
  choice.lpstrFile = file.data();
  choice.nMaxFile = static_cast<DWORD>(file.size());
  choice.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  choice.lpstrTitle = title.empty() ? nullptr : title.c_str();
  // OFN_NOCHANGEDIR keeps the process's current directory as it was.
  choice.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  // Setting the edit's text raises EN_CHANGE, and since Pushing is not set it goes through
  // OnCommand and Read like typing.
  if (::GetOpenFileNameW(&choice)) ::SetWindowTextW(run.Windows[index].Main, file.c_str());
}

// Escape presses the cancel button that shows (the last one); without one it cancels.
void Escape(TRun& run) {
  const auto& controls = run.Dialog.Controls();
  // The last visible cancel button is clicked through the dialog, so its handlers decide the
  // result.
  std::size_t cancel = controls.size();
  for (std::size_t i = 0; i < controls.size(); ++i)
    if (controls[i].Kind == TControlKind::Button && controls[i].Cancel && ShownVisible(run.Dialog, controls[i]))
      cancel = i;
  // Without one the dialog closes as cancelled, and its Click handlers are not called.
  if (cancel == controls.size()) return Close(run, mrCancel);
  std::vector<TShown> before = Snapshot(run.Dialog);
  ReadAll(run, before);
  run.Dialog.Click(controls[cancel].Name);
  Push(run, before);
  CloseIfDecided(run);
}

void OnCommand(TRun& run, int id, int code) {
  if (run.Pushing || run.Result != mrNone) return;
  // Escape and the close box arrive as IDCANCEL.
  if (id == IDCANCEL) return Escape(run);
  TKofDialog& d = run.Dialog;
  // Id 1129 gives index 2 and part 1: the browse button or first radio button of the third
  // control.
  const auto index = static_cast<std::size_t>((id - kFirstId) / kIdsPerControl);
  // Ids below kFirstId other than IDCANCEL, such as IDOK from Enter with no default button, are
  // ignored.
  if (id < kFirstId || index >= d.Controls().size()) return;
  const int part = (id - kFirstId) % kIdsPerControl;
  const TDialogControl& c = d.Controls()[index];
  std::vector<TShown> before = Snapshot(d);
  switch (c.Kind) {
    case TControlKind::Edit:
    case TControlKind::Memo:
    case TControlKind::FileNameEdit:
      // Part 1 of a file edit is its browse button.
      if (part == 1 && code == BN_CLICKED) return Browse(run, index);
      // Only a change in the edit itself is read.
      if (part != 0 || code != EN_CHANGE) return;
      Read(run, index, before);
      break;
    case TControlKind::Button:
      if (code != BN_CLICKED) return;
      // A click reads every control first, so the dialog acts on the current values.
      ReadAll(run, before);
      d.Click(c.Name);
      break;
    case TControlKind::CheckBox:
      if (code != BN_CLICKED) return;
      Read(run, index, before);
      break;
    case TControlKind::ComboBox:
    case TControlKind::ListBox:
      if (code != (c.Kind == TControlKind::ComboBox ? CBN_SELCHANGE : LBN_SELCHANGE)) return;
      Read(run, index, before);
      break;
    case TControlKind::RadioGroup:
      // Part 0 is the group frame, which raises no choice.
      if (part == 0 || code != BN_CLICKED) return;
      Read(run, index, before);
      break;
    default: return;
  }
  Push(run, before);
  CloseIfDecided(run);
}

void OnLayoutChanged(TRun& run) {
  // Runs even while Pushing is set; only a closed dialog ignores it.
  if (run.Result != mrNone) return;
  const std::vector<TShown> before = Snapshot(run.Dialog);
  run.Dialog.KeyboardLayoutChanged();
  Push(run, before);
  CloseIfDecided(run);
}

// The dialog's client area in our pixels, centred on its owner and kept on the owner's screen.
void Place(const TRun& run) {
  // The dialog's Width and Height are its client area; AdjustWindowRectEx adds the frame and
  // caption from the window's styles.
  RECT frame{0, 0, run.Dialog.Width(), run.Dialog.Height()};
  ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrW(run.Window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(::GetWindowLongPtrW(run.Window, GWL_EXSTYLE)));
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  const HWND owner = ::GetWindow(run.Window, GW_OWNER);
  RECT around{};
  MONITORINFO screen{};
  screen.cbSize = sizeof screen;
  ::GetMonitorInfoW(::MonitorFromWindow(owner ? owner : run.Window, MONITOR_DEFAULTTONEAREST), &screen);
  // Without an owner, or its rectangle, the dialog centres on the work area.
  if (!owner || !::GetWindowRect(owner, &around)) around = screen.rcWork;
  LONG left = around.left + (around.right - around.left - width) / 2;
  LONG top = around.top + (around.bottom - around.top - height) / 2;
  // Kept inside the work area; when the dialog is larger than it, std::max applied last keeps the
  // left and top edges on screen.
  left = std::max(screen.rcWork.left, std::min(left, screen.rcWork.right - width));
  top = std::max(screen.rcWork.top, std::min(top, screen.rcWork.bottom - height));
  ::SetWindowPos(run.Window, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR OnInit(HWND window, TRun& run) {
  run.Window = window;
  ::SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(&run));
  // The previous innermost dialog is kept so Forget can restore it.
  run.Covered = gInnermost.exchange(window);
  try {
    TKofDialog& d = run.Dialog;
    // The font the system made from the template's font fields, handed to every child.
    run.Font = reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0));
    Place(run);
    run.Windows.resize(d.Controls().size());
    {
      // Windows are made under Pushing, so the notifications from creating and filling them are
      // ignored.
      const TPushing creating(run);
      for (std::size_t i = 0; i < d.Controls().size(); ++i) Create(run, i);
    }
    // The windows show no text of an edit yet: the first push brings them.
    std::vector<TShown> shown = Snapshot(d);
    // With every text cleared, the first Push sees each edit's text as changed and sends it.
    for (TShown& s : shown) s.Text.Clear();
    // Init runs after the windows exist and before the first push, so its settings show at once.
    d.Init();
    const bool focused = Push(run, shown, true);
    CloseIfDecided(run);
    // FALSE tells the system the focus was set; TRUE lets it focus the first tab stop.
    return focused ? FALSE : TRUE;
  } catch (...) {
    // Failed makes Show return nullopt so the caller asks another way.
    run.Failed = true;
    ::EndDialog(window, 0);
    return TRUE;
  }
}

// The masked and secret texts are overwritten in their windows before the windows go.
void WipeSecrets(TRun& run) {
  // Runs on WM_DESTROY while the child windows still exist; Pushing stops the overwrites'
  // notifications from being read.
  const TPushing wiping(run);
  const auto& controls = run.Dialog.Controls();
  for (std::size_t i = 0; i < controls.size() && i < run.Windows.size(); ++i)
    if (IsEdit(controls[i].Kind) && (controls[i].Masked || controls[i].Secret) && run.Windows[i].Main)
      Overwrite(run.Windows[i].Main);
}

void Forget(TRun& run) {
  // Restores the dialog this one covered, so dialogs are expected to close in the reverse order
  // they opened.
  gInnermost = run.Covered;
  ::SetWindowLongPtrW(run.Window, DWLP_USER, 0);
}

INT_PTR CALLBACK DialogProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The TRun address comes in lParam from DialogBoxIndirectParamW.
  if (msg == WM_INITDIALOG) return OnInit(window, *reinterpret_cast<TRun*>(lParam));
  TRun* run = RunOf(window);
  // Messages before WM_INITDIALOG or after Forget get default handling.
  if (!run) return FALSE;
  // Nothing may unwind into the system's frames.
  try {
    switch (msg) {
      case WM_COMMAND: OnCommand(*run, LOWORD(wParam), HIWORD(wParam)); return TRUE;
      case WM_CLOSE: Close(*run, mrCancel); return TRUE;
      case kLayoutChangedMessage: OnLayoutChanged(*run); return TRUE;
      case WM_DESTROY: WipeSecrets(*run); return FALSE;
      case WM_NCDESTROY: Forget(*run); return FALSE;
      default: return FALSE;
    }
  } catch (...) {
    // An exception counts as handled.
    return TRUE;
  }
}

// The template carries the caption and the dialog font; the controls follow in WM_INITDIALOG.
std::vector<WORD> Template(const TKofDialog& d) {
  DLGTEMPLATE header{};
  // DS_SHELLFONT includes DS_SETFONT, so the point size and typeface after the caption are read;
  // the item count, position and size stay zero, and Place sizes the window.
  header.style = DS_SHELLFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  // The 18-byte header takes 9 words, and an odd size would round up.
  std::vector<WORD> words((sizeof header + 1) / sizeof(WORD), 0);
  std::memcpy(words.data(), &header, sizeof header);
  const auto append = [&words](std::wstring_view text) {
    words.insert(words.end(), text.begin(), text.end());
    words.push_back(0);
  };
  words.push_back(0);  // no menu
  words.push_back(0);  // the system's dialog class
  append(Wide(d.Caption()));
  words.push_back(8);  // points
  append(L"MS Shell Dlg");
  return words;
}

// Owned by our innermost dialog on screen, else by the window the host's main window shows on top.
HWND OwnerWindow(uint64_t mainWindow) {
  // A dialog opened from one of ours stays over it.
  if (const HWND innermost = gInnermost) return innermost;
  const HWND main = reinterpret_cast<HWND>(static_cast<uintptr_t>(mainWindow));
  if (!main || !::IsWindow(main)) return nullptr;
  const HWND popup = ::GetLastActivePopup(main);
  // The host's last active popup is used when it is visible and enabled, so the dialog shows over
  // a host dialog; otherwise the main window. Null when the main window is unknown or gone.
  return popup && ::IsWindowVisible(popup) && ::IsWindowEnabled(popup) ? popup : main;
}

}  // namespace

// A control's Win32 id by name, or 0 for a name the dialog does not hold.
int ControlId(const TKofDialog& dialog, std::string_view name) {
  const std::size_t index = IndexOf(dialog, name);
  return index < dialog.Controls().size() ? IdOf(index) : 0;
}

std::optional<TModalResult> TWinDialogRunner::Show(TKofDialog& dialog) {
  // No owner means nothing is shown and nullopt sends the caller through the host.
  const HWND owner = OwnerWindow(FMainWindow ? FMainWindow() : 0);
  if (!owner) return std::nullopt;
  LoadCommonControls();
  const std::vector<WORD> form = Template(dialog);
  // The run lives on this stack for the whole modal loop, since DialogBoxIndirectParamW returns
  // only after the dialog window is gone.
  TRun run(dialog);
  ::DialogBoxIndirectParamW(Instance(), reinterpret_cast<const DLGTEMPLATE*>(form.data()), owner, &DialogProc,
                            reinterpret_cast<LPARAM>(&run));
  // Windows could not make it (no desktop), or it broke while it filled: ask another way.
  if (!run.Window || run.Failed) return std::nullopt;
  // A dialog that ended without Close setting a result counts as cancelled.
  return run.Result == mrNone ? mrCancel : run.Result;
}

}  // namespace win
}  // namespace kof
