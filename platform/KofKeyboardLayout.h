#pragma once
// The keyboard layout, for the indicator beside secret fields: what is active,
// switching to a remembered one, and a message to the open dialog when the
// user switches the input language.
//
// Linux offers no reliable way to read or set the layout from inside the
// host's process (X11 and Wayland each keep it in the display server, per
// window), so the POSIX source knows no layout, switches none and installs
// no hook; the indicator says "??" there.
#include <cstdint>
#include <string>

namespace kof {

inline constexpr char kUnknownLayoutAbbreviation[] = "??";
inline constexpr char kUnknownLayoutText[] = "Unknown Keyboard Layout";
// Sent to the dialog's window (WM_USER + 300) with the system's notice's parameters.
inline constexpr unsigned kLayoutChangedMessage = 0x0400 + 300;

struct TKeyboardLayout {
  std::string Abbreviation;  // two upper-case letters of the layout's language
  std::string Text;          // the layout's display name
};

// The layout active for the calling thread. LAYOUTID becomes its identifier
// (the value of its eight-hex-digit name, 0 when that does not parse); when
// the system names no layout it keeps what it held.
TKeyboardLayout GetKeyboardLayoutInfo(uint32_t& layoutId);

// Loads and activates the layout for the calling thread; 0 changes nothing
// and succeeds. False when the system gives back no layout.
bool ActivateKeyboardLayoutId(uint32_t layoutId);

// One hook for the calling thread, turning the system's notice of a language
// change into kLayoutChangedMessage to the top-level window titled CAPTION.
// Install forgets any earlier caption first; false when no hook could be set.
bool InstallLanguageHook(const std::string& caption);
// Forgets the caption and the installed mark, leaving any hook alone.
void ResetLanguageHook();
// True when none is installed or it was removed.
bool RemoveLanguageHook();

// From a dialog's start to its end: forgets what an earlier dialog left, and
// removes the hook whatever happens in between.
class TKofLanguageHook {
 public:
  TKofLanguageHook() { ResetLanguageHook(); }
  ~TKofLanguageHook() { RemoveLanguageHook(); }
  TKofLanguageHook(const TKofLanguageHook&) = delete;
  TKofLanguageHook& operator=(const TKofLanguageHook&) = delete;

  bool Install(const std::string& caption) { return InstallLanguageHook(caption); }
  bool Remove() { return RemoveLanguageHook(); }
};

}  // namespace kof
