/*
 * Holds the plugin-wide base: a panel whose every operation reports failure or nothing, the
 * name-sorted panel list, and TCommonKofPlugin, which owns the configuration, prompts and
 * clipboard handling. A secret copied to the clipboard starts a timer. When it fires, the handler
 * clears the clipboard under the clipboard mutex only and records flags, and the notices for those
 * flags are shown under the plugin lock, from the timer through TryLock or when the last open
 * dialog closes (ClipLock). RequestText and Progress wrap the host's callbacks, converting UTF-8
 * to UTF-16 and back.
 */
#include "plugin/PluginKofCommon5.h"

#include <algorithm>
#include <chrono>

#include "platform/KofClock.h"
#include "platform/KofFolders.h"
#include "platform/KofLastError.h"
#include "plugin/TotalCmdKofCommon5.h"
#include "resources/KofResources.h"
#include "sessions/PluginKofConfiguration5.h"
#include "sessions/PluginKofSessions5.h"
#include "support/KofText.h"
#include "support/VarnokCommonCode.h"

namespace kof {

// ---------------------------------------------------------------------------
TPluginKofCommonPanel::TPluginKofCommonPanel(TCommonKofPlugin& owner, int number, std::string panelName,
                                             TFindHandle pluginHandle)
    : FOwner(owner), FPluginHandle(pluginHandle), FPanelNumber(number), FPanelName(std::move(panelName)) {}

// Defaults for a panel with no store behind it: login fails, listings are empty, transfers return
// a failing code.
bool TPluginKofCommonPanel::LoginSession(int, const std::string&, TLoginOptions) { return false; }

TKofStep TPluginKofCommonPanel::MatchLevelTo(int, const TKofHostPath&, TFileSysStatus) { return {}; }

TKofListing TPluginKofCommonPanel::FindFirst(int, const TKofHostPath&, wfx::WIN32_FIND_DATAW&, bool) { return {}; }

bool TPluginKofCommonPanel::FindNext(wfx::WIN32_FIND_DATAW&) { return false; }

TCodeOutcome TPluginKofCommonPanel::GetFile(int, const TKofHostPath&, const std::string&, int,
                                            wfx::RemoteInfoStruct*) {
  return {wfx::FS_FILE_NOTFOUND};
}

TCodeOutcome TPluginKofCommonPanel::PutFile(int, const std::string&, const TKofHostPath&, int) {
  return {wfx::FS_FILE_WRITEERROR};
}

// Deletion and execution report ERROR_NO_MORE_FILES beside the failure; making and removing
// folders give only false.
TDoneOutcome TPluginKofCommonPanel::DeleteFile(int, const TKofHostPath&) { return {false, wfx::ERROR_NO_MORE_FILES}; }
TDoneOutcome TPluginKofCommonPanel::MakeDirectory(int, const TKofHostPath&) { return {false}; }
TDoneOutcome TPluginKofCommonPanel::RemoveDir(int, const TKofHostPath&) { return {false}; }

TCodeOutcome TPluginKofCommonPanel::Execute(uint64_t, const TKofHostPath&, TVerbType, std::string&) {
  return {wfx::FS_EXEC_ERROR, wfx::ERROR_NO_MORE_FILES};
}

std::string TPluginKofCommonPanel::IconName(const TKofHostPath&, int) { return {}; }
void TPluginKofCommonPanel::StatusInfo(const TKofHostPath&, TFileSysStatus, bool) {}

// ---------------------------------------------------------------------------
int TPanelList::IndexOf(std::string_view name) const {
  // An exact comparison, unlike the SameText matching of Refresh; -1 when absent.
  for (int i = 0; i < Count(); ++i)
    if (FItems[i].first == name) return i;
  return -1;
}

int TPanelList::Add(std::string name, std::unique_ptr<TPluginKofCommonPanel> panel) {
  // A duplicate throws before anything changes; lower_bound keeps the list sorted, so with "a" and
  // "c" present, adding "b" returns 1 and shifts the index of "c" to 2.
  if (IndexOf(name) >= 0) throw std::runtime_error("List does not allow duplicates");
  auto pos = std::lower_bound(FItems.begin(), FItems.end(), name,
                              [](const auto& item, const std::string& n) { return item.first < n; });
  pos = FItems.emplace(pos, std::move(name), std::move(panel));
  return static_cast<int>(pos - FItems.begin());
}

TPluginKofCommonPanel* TPanelList::GetPanel(int index) const {
  // An index out of range gives nullptr rather than throwing.
  return (index >= 0 && index < Count()) ? FItems[index].second.get() : nullptr;
}

void TPanelList::Delete(int index) {
  if (index >= 0 && index < Count()) FItems.erase(FItems.begin() + index);
}

// Keeps the focused panel, the one named name1, and the one named name2 when it is not empty; the
// focused name is copied first because erase_if moves the items. With a, b, c, d, focus 2 and
// name1 "a", a and c stay and 1 is returned.
int TPanelList::Refresh(int focusedIndex, std::string_view name1, std::string_view name2) {
  if (focusedIndex < 0 || focusedIndex >= Count()) return -1;
  const std::string focused = FItems[focusedIndex].first;
  auto keep = [&](const std::string& n) {
    return SameText(n, focused) || SameText(n, name1) || (!name2.empty() && SameText(n, name2));
  };
  std::erase_if(FItems, [&](const auto& item) { return !keep(item.first); });
  return IndexOf(focused);
}

// ---------------------------------------------------------------------------
TCommonKofPlugin::TCommonKofPlugin()
    : FCfg(std::make_unique<TKofPluginConfiguration>()),
      FPrompts(std::make_unique<TKofRequestPrompts>(*this)),
      FAppVersion(AppVersionText()),
      FClipInterval(std::chrono::seconds(FCfg->ClipboardTimeoutSec())),
      FClipboardTimer([this] {
        // Runs on the timer's thread (on Windows from the host's message loop), also while a
        // host call waits in a prompt: it takes only the clipboard's lock for the clearing.
        {
          // OnTimer stops the timer before calling this handler, so Enabled here means a new copy
          // restarted it.
          std::lock_guard guard(FClipMutex);
          // A copy made while this handler waited restarted the countdown: nothing is due.
          if (FClipboardTimer.Enabled() || !FClipboard.HoldsOwnText()) return;
          // On failure ClearOwnLocked has already restarted the timer for a retry and set the
          // failure flag.
          if (ClearOwnLocked() == TClearResult::Cleared) FClipboardCleared = true;
        }
        // Elsewhere the flags stay set until a later DeliverClipboardNotice consumes them.
        if (TKofTimer::FiresOnStartingThread()) DeliverClipboardNoticeFromTimer();
      }) {}

TCommonKofPlugin::~TCommonKofPlugin() {
  // Stopped first so the handler cannot run while the destructor clears the clipboard.
  FClipboardTimer.Stop();
  ClearClipboard();
}

bool TCommonKofPlugin::CopySecretToClipboard(std::string_view secret, bool notify, std::string& error) {
  // Throws logic_error when the calling thread does not hold the plugin lock.
  FLock.AssertHeld();
  std::lock_guard clip(FClipMutex);
  // A failed copy leaves the earlier secret and its countdown as they were.
  if (!FClipboard.SetText(secret, error)) return false;
  FClipboardCleared = false;
  FClipboardClearFailed = false;
  FClipFailureTold = false;
  FClipNotify = notify;
  // Starting replaces any running countdown, so each new secret gets the full interval.
  FClipboardTimer.Start(FClipInterval);
  return true;
}

bool TCommonKofPlugin::CopyTextToClipboard(std::string_view text, std::string& error) {
  FLock.AssertHeld();
  std::lock_guard clip(FClipMutex);
  // Ordinary text: no countdown starts and the secret's flags stay as they were.
  return FClipboard.SetText(text, error);
}

TClearResult TCommonKofPlugin::ClearOwnLocked() {
  const TClearResult result = FClipboard.ClearOwn();
  if (result != TClearResult::Failed) return result;
  // The secret may still be there: try again soon, and tell the user once.
  FClipboardTimer.Start(std::min(FClipInterval, kClipboardRetryInterval));
  // Only the first failure since the last secret copy raises the notice; CopySecretToClipboard
  // resets FClipFailureTold.
  if (!std::exchange(FClipFailureTold, true)) FClipboardClearFailed = true;
  return result;
}

TClearResult TCommonKofPlugin::ClearClipboard() {
  std::lock_guard clip(FClipMutex);
  // Stopped so the timer cannot fire during the clearing; a failed clear starts it again inside
  // ClearOwnLocked.
  FClipboardTimer.Stop();
  return ClearOwnLocked();
}

void TCommonKofPlugin::DeliverClipboardNotice() {
  // Each flag is consumed once by exchange, the failure notice before the cleared one.
  if (FClipboardClearFailed.exchange(false)) NotifyClipboardNotCleared();
  if (FClipboardCleared.exchange(false)) NotifyClipboardCleared();
}

void TCommonKofPlugin::DeliverClipboardNoticeFromTimer() {
  // On the host's thread the notice can be shown now (or owed to an open
  // dialog). A host call running elsewhere holds the lock, maybe across the
  // network: the host's window must not wait for it, the notice waits instead.
  if (!Lock().TryLock()) return;
  try {
    DeliverClipboardNotice();
  } catch (...) {
    // Nothing may unwind into the system's timer dispatch.
  }
  // The try block guarantees this unlock follows the successful TryLock.
  Lock().Unlock();
}

void TCommonKofPlugin::NotifyClipboardNotCleared() {
  // No FClipNotify check, unlike the cleared notice.
  FLock.AssertHeld();
  // Whatever the session's notice setting: the user must know a password may be lying there.
  Prompts().ShowMessage("Information",
                        "The Clipboard could not be cleared: it may still hold the copied secret. The plugin keeps "
                        "trying; copying something else replaces it at once.");
}

void TCommonKofPlugin::SetModule(const std::string& value) {
  FModule = value;
  FPureModule = ExtractFileNameNoExt(value);
}

// The cleared notice respects the session's choice; while a dialog is open it is only owed, and
// ClipLock shows it when the last dialog closes.
void TCommonKofPlugin::NotifyClipboardCleared() {
  FLock.AssertHeld();
  if (!FClipNotify) return;
  if (FActiveDialog) {
    FClipClearMsg = true;
    return;
  }
  Prompts().ShowMessage("Information", "The Clipboard was cleared");
}

void TCommonKofPlugin::ClipLock(bool enter) {
  FLock.AssertHeld();
  if (enter) {
    // Dialogs nest: entering the outermost one drops any owed notice, and only leaving the
    // outermost one shows it, after a 300 ms pause and through RequestText directly. Enter, enter,
    // leave returns with depth 1; the next leave shows it. A leave at depth 0 still clears both
    // flags.
    if (FDialogDepth++ == 0) FClipClearMsg = false;
    FActiveDialog = true;
    return;
  }
  if (FDialogDepth > 0 && --FDialogDepth > 0) return;
  if (FClipClearMsg) {
    Clock().Sleep(std::chrono::milliseconds(300));
    SecureString none;
    RequestText(wfx::RT_MsgOK, "Information", "The Clipboard was cleared", none, 0);
  }
  FActiveDialog = false;
  FClipClearMsg = false;
}

bool TCommonKofPlugin::ManageSession(TKofSession& session, TSessionDlgAction action) {
  TKofSessionManager& manager = FCfg->SessionManager();
  // saView changes nothing and answers false, as does any value not listed.
  switch (action) {
    case saNew: return manager.Add(session);
    case saModify: return manager.Update(session);
    case saRename: return manager.Rename(session);
    case saNewName: return manager.Copy(session);
    case saDelete: return manager.Delete(session);
    case saView: return false;
  }
  return false;
}

bool TCommonKofPlugin::RequestText(int requestType, std::string_view title, std::string_view text,
                                   SecureString& answer, int maxLength) {
  // Without the host's procedure nothing is asked and the answer stays as it was.
  if (!FProcedures.RequestProc) return false;
  std::u16string wTitle = Utf8ToUtf16(title);
  std::u16string wText = Utf8ToUtf16(text);
  std::u16string buffer;
  if (maxLength > 0) {
    // The host edits the buffer in place: preset it with the default answer.
    buffer.assign(static_cast<std::size_t>(maxLength) + 1, u'\0');
    CopyToHostBuffer(answer.View(), buffer.data(), static_cast<std::size_t>(maxLength));
  }
  const bool ok = FProcedures.RequestProc(FNumber, requestType, wTitle.data(), wText.data(),
                                          maxLength > 0 ? buffer.data() : nullptr, maxLength) != 0;
  if (maxLength > 0) {
    buffer.back() = 0;  // the host may have filled the whole buffer
    // The reply is measured within maxLength, then it and the buffer are wiped so the typed text
    // does not stay in memory.
    std::string reply = Utf16ToUtf8(std::u16string_view(buffer.data(), Utf16Length(buffer.data(), maxLength)));
    answer.Assign(reply);
    WipeString(reply);
    WipeString(buffer);
  }
  return ok;
}

bool TCommonKofPlugin::Progress(std::string_view source, std::string_view target, int percent) {
  if (!FProcedures.ProgressProc) return false;
  std::u16string s = Utf8ToUtf16(source), t = Utf8ToUtf16(target);
  // Any answer but 0 asks to stop, whatever number a host uses for it.
  return FProcedures.ProgressProc(FNumber, s.data(), t.data(), percent) != 0;
}

bool TCommonKofPlugin::InTemporary(std::string_view path) const {
  // An empty path is never temporary; folders of one character or less are skipped, so a bare "/"
  // cannot match every path.
  if (path.empty()) return false;
  std::vector<std::string> folders = TemporaryFolders();
  folders.push_back(LocalAppDataFolder() + "/");
  for (const std::string& folder : folders)
    if (folder.size() > 1 && StartsText(folder, path)) return true;
  return false;
}

bool TCommonKofPlugin::CopyFromToTempDir(std::string_view path, bool checkExtension) const {
  // With checkExtension the path must also end in ".TMP", compared with SameText.
  return InTemporary(path) && (!checkExtension || SameText(ExtractFileExt(path), ".TMP"));
}

void TCommonKofPlugin::FreePanels() {
  // The remembered panel index goes too, since the panel it pointed to is gone.
  FPanels.Clear();
  FLastUsedPanelIndex = -1;
}

}  // namespace kof
