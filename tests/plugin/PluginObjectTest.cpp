// The plugin object's routing to panels, with panels that stand in for a
// logged-in session.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/KofFolders.h"
#include "plugin/KofDialogPrompts.h"
#include "plugin/KofPrompts.h"
#include "plugin/TotalCmdKofClasses5.h"
#include "plugin/TotalCmdKofCommon5.h"
#include "sessions/PluginKofConfiguration5.h"
#include "support/KofText.h"
#include "tests/platform/KofTestConfigHome.h"

namespace kof {
namespace {

// What the host's request procedure has been asked: the type and the text of each request, in
// order, plus the one answer it gives to every request. It is global because RecordRequest is a
// plain function pointer with no context, so SetUp resets it before each test.
struct Recorded {
  std::vector<int> RequestTypes;
  std::vector<std::string> Texts;
  bool Answer = false;
};
Recorded gHost;

// Stands in for the host's request procedure. It records the type and the text, converted to UTF-8
// with an empty string for a null text, and answers yes or no from gHost.Answer. It never writes
// the answer buffer, so a request for a typed value gets nothing back.
wfx::BOOL RecordRequest(int, int type, wfx::WCHAR*, wfx::WCHAR* text, wfx::WCHAR*, int) {
  gHost.RequestTypes.push_back(type);
  gHost.Texts.push_back(text ? Utf16ToUtf8(text) : "");
  return gHost.Answer ? wfx::kTrue : wfx::kFalse;
}

// A panel whose login and listing are scripted; it records the paths it was asked for.
class FakePanel : public TPluginKofCommonPanel {
 public:
  // VISITED belongs to the plugin that creates the panel; the panel only appends to it.
  FakePanel(TCommonKofPlugin& owner, const std::string& name, TFindHandle handle, bool loginOk,
            std::vector<std::string>* visited)
      : TPluginKofCommonPanel(owner, 1, name, handle), FLoginOk(loginOk), FVisited(visited) {}

  // The panel counts as connected exactly when the scripted login succeeded, so a failed login
  // leaves an unconnected panel.
  bool LoginSession(int, const std::string&, TLoginOptions) override { return FConnected = FLoginOk; }
  bool Connected() const override { return FConnected; }
  // Each level the plugin walks is recorded, and the step fails for any path containing "Missing";
  // for "\\Work\\Missing\\Box" the level "\\Work\\Missing" is the first to fail.
  TKofStep MatchLevelTo(int, const TKofHostPath& path, TFileSysStatus) override {
    FVisited->push_back(path.Full());
    return {path.Full().find("Missing") == std::string::npos};
  }
  // It always yields one entry named "entry of " plus the path, under the panel's own handle,
  // which the tests compare with the handle the plugin returns.
  TKofListing FindFirst(int, const TKofHostPath& path, wfx::WIN32_FIND_DATAW& fd, bool) override {
    ClearFindData(fd);
    SetFindName(fd, "entry of " + path.Full());
    return {PluginHandle()};
  }
  // It succeeds without writing anything; the tests only look at what the plugin does with its
  // panels around a copy.
  TCodeOutcome GetFile(int, const TKofHostPath&, const std::string&, int, wfx::RemoteInfoStruct*) override {
    return {wfx::FS_FILE_OK};
  }

 private:
  bool FLoginOk;
  bool FConnected = false;
  std::vector<std::string>* FVisited;
};

// A plugin whose panels are all FakePanels. LoginOk and Visited are read when a panel is created,
// so a change to LoginOk affects only panels made afterwards.
class ScriptedPlugin : public TTotalCmdKofPlugin {
 public:
  ScriptedPlugin() : TTotalCmdKofPlugin(plugTotalCmd, 0) {}
  // GlobalPluginHandle hands out the next number on each call, so every new panel gets a handle no
  // earlier panel had.
  std::unique_ptr<TPluginKofCommonPanel> CreatePanel(const std::string& name) override {
    return std::make_unique<FakePanel>(*this, name, GlobalPluginHandle(), LoginOk, &Visited);
  }
  bool LoginOk = true;
  std::vector<std::string> Visited;
};

class PluginObject : public test::TConfigHomeTest {
 protected:
  // The hold is taken as soon as the plugin exists, so Init, ManageSession and every call in a
  // test run under the plugin's lock. The two sessions "Work" and "Home" are built from default
  // settings; the fake panels never contact their address.
  void SetUp() override {
    TConfigHomeTest::SetUp();
    // gHost is shared by all tests, so leftovers of the previous test are dropped here.
    gHost = {};
    FPlugin = std::make_unique<ScriptedPlugin>();
    // As an export would: the plugin's operations run under its lock.
    FHold = std::make_unique<TKofHold>(FPlugin->Lock());
    // Only the request procedure is given; the other two slots stay null.
    FPlugin->SetProcedures({nullptr, nullptr, &RecordRequest});
    // Init takes the module path; ASessionPathWithoutPanelLogsInAndWalksDown checks what Module
    // and PureModule make of it.
    ASSERT_TRUE(FPlugin->Init("/opt/koffra/Koffra5.wfx"));
    for (const char* name : {"Work", "Home"}) {
      const TKofPluginConfiguration defaults;
      auto session = defaults.NewSession(name, "https://127.0.0.1:1/", "D", "u");
      ASSERT_TRUE(FPlugin->ManageSession(*session, saNew));
    }
  }
  // The hold was made from the plugin's lock, so it is released before the plugin goes.
  void TearDown() override {
    FHold.reset();
    FPlugin.reset();
    TConfigHomeTest::TearDown();
  }

  // Returns the name of the first entry, or an empty string when the plugin answers with
  // kNoHandle. HANDLE and LASTERROR are filled only when they are given.
  std::string ListFirst(const std::string& path, TFindHandle* handle = nullptr, int* lastError = nullptr) {
    wfx::WIN32_FIND_DATAW fd;
    std::memset(&fd, 0, sizeof fd);
    const TFindOutcome listed = FPlugin->FindFirst(0, TKofHostPath(path), fd);
    if (handle) *handle = listed.Value;
    if (lastError) *lastError = listed.LastError;
    return listed.Value == kNoHandle ? std::string() : GetFindName(fd);
  }

  // Returns the wfx result code of the copy. Whether the local path lies in the temporary folder
  // decides which panels survive.
  int GetFile(const std::string& remote, const std::string& local) {
    return FPlugin->GetFile(0, TKofHostPath(remote), local, 0, nullptr).Value;
  }

  int Execute(const std::string& remote, std::string& newRemote) {
    return FPlugin->Execute(1, TKofHostPath(remote), vtOpen, newRemote).Value;
  }

  std::unique_ptr<ScriptedPlugin> FPlugin;
  std::unique_ptr<TKofHold> FHold;
};

// With no panel for Work yet, the listing logs in and then walks every level from the session
// down, so all three levels are recorded.
TEST_F(PluginObject, ASessionPathWithoutPanelLogsInAndWalksDown) {
  TFindHandle h;
  EXPECT_EQ(ListFirst("\\Work\\Group\\Box", &h), "entry of \\Work\\Group\\Box");
  EXPECT_EQ(FPlugin->Visited, (std::vector<std::string>{"\\Work", "\\Work\\Group", "\\Work\\Group\\Box"}));
  ASSERT_EQ(FPlugin->Panels().Count(), 1);
  // The handle the listing returns is the handle of the panel that was created.
  EXPECT_EQ(h, FPlugin->Panels().GetPanel(0)->PluginHandle());
  EXPECT_EQ(FPlugin->Module(), "/opt/koffra/Koffra5.wfx");
  // PureModule is the file name with both its folder and its extension removed.
  EXPECT_EQ(FPlugin->PureModule(), "Koffra5");

  // The panel now exists: the next listing goes straight to it.
  FPlugin->Visited.clear();
  EXPECT_EQ(ListFirst("\\Work\\Other"), "entry of \\Work\\Other");
  EXPECT_EQ(FPlugin->Visited, std::vector<std::string>{"\\Work\\Other"});
}

// An unknown session name and a known session whose login fails each end with the single way-back
// entry, and no panel is kept.
TEST_F(PluginObject, PathsThatCannotBeOpenedGiveTheWayBackEntry) {
  struct Case {
    const char* path;
    bool loginOk;
  } cases[] = {{"\\Nosuch\\Box", true}, {"\\Work\\Box", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FPlugin->LoginOk = c.loginOk;
    TFindHandle h;
    EXPECT_EQ(ListFirst(c.path, &h), "__Press Enter here to go to Sessions folder__");
    EXPECT_EQ(h, kGotoSessionsHandle);
    EXPECT_EQ(FPlugin->Panels().Count(), 0);
    wfx::WIN32_FIND_DATAW fd;
    // The way-back listing holds that one entry only, so FindNext finds nothing more.
    EXPECT_FALSE(FPlugin->FindNext(h, fd));
  }
}

TEST_F(PluginObject, AMissingFolderAfterASuccessfulLoginKeepsThePanel) {
  TFindHandle h;
  int lastError = 0;
  // The login worked but the walk fails at "\\Work\\Missing". The result is an empty listing
  // ending with ERROR_NO_MORE_FILES, not the way-back entry.
  EXPECT_EQ(ListFirst("\\Work\\Missing\\Box", &h, &lastError), "");
  EXPECT_EQ(h, kNoHandle);
  EXPECT_EQ(lastError, wfx::ERROR_NO_MORE_FILES);
  // The password was given once; the next listing of the session uses the panel.
  ASSERT_EQ(FPlugin->Panels().Count(), 1);
  FPlugin->Visited.clear();
  EXPECT_EQ(ListFirst("\\Work\\Other"), "entry of \\Work\\Other");
  EXPECT_EQ(FPlugin->Visited, std::vector<std::string>{"\\Work\\Other"});
}

// Copying to a path outside the temporary folder frees the panel of the other session ("Home") and
// keeps the panel of the session being copied from.
TEST_F(PluginObject, ACopyToTheLocalDiskFreesTheOtherSessionsPanel) {
  ListFirst("\\Work\\Box");
  ListFirst("\\Home\\Box");
  ASSERT_EQ(FPlugin->Panels().Count(), 2);
  // A view copy in the temporary folder keeps both sessions.
  EXPECT_EQ(GetFile("\\Work\\Box\\a.pdf", TemporaryFolder() + "/a.pdf"), wfx::FS_FILE_OK);
  EXPECT_EQ(FPlugin->Panels().Count(), 2);
  EXPECT_EQ(GetFile("\\Work\\Box\\a.pdf", "/home/user/a.pdf"), wfx::FS_FILE_OK);
  ASSERT_EQ(FPlugin->Panels().Count(), 1);
  EXPECT_EQ(FPlugin->Panels().NameAt(0), "Work");
}

// Answering No leaves the connected panel in place under the same handle. Answering Yes remakes
// the panel, so it gets a new handle, and sends the host to the session's folder.
TEST_F(PluginObject, OpeningAConnectedSessionAsksBeforeReusingIt) {
  ListFirst("\\Work");
  const TFindHandle old = FPlugin->Panels().GetPanel(0)->PluginHandle();
  std::string newRemote;

  gHost.Answer = false;
  // FS_EXEC_OK with the old handle still in place shows that nothing was reopened.
  EXPECT_EQ(Execute("\\Work.<KOF>", newRemote), wfx::FS_EXEC_OK);
  ASSERT_EQ(gHost.RequestTypes, std::vector<int>{wfx::RT_MsgYesNo});
  EXPECT_NE(gHost.Texts[0].find("already connected"), std::string::npos);
  EXPECT_EQ(FPlugin->Panels().GetPanel(0)->PluginHandle(), old);

  gHost.Answer = true;
  // FS_EXEC_SYMLINK together with newRemote "\\Work" tells the host to change into the session's
  // folder.
  EXPECT_EQ(Execute("\\Work.<KOF>", newRemote), wfx::FS_EXEC_SYMLINK);
  EXPECT_EQ(newRemote, "\\Work");
  ASSERT_EQ(FPlugin->Panels().Count(), 1);
  EXPECT_NE(FPlugin->Panels().GetPanel(0)->PluginHandle(), old);
}

// Each flag word must produce exactly one request, of the listed type.
TEST_F(PluginObject, MessageKindsFollowTheFlags) {
  struct Case {
    uint32_t flags;
    int requestType;
  } cases[] = {{0x40009, wfx::RT_MsgYesNo}, {0x30000, wfx::RT_MsgYesNo}, {0x10009, wfx::RT_MsgOK},
               {0x10000, wfx::RT_MsgOK},   {0x20000, wfx::RT_MsgOKCancel}};
  for (const auto& c : cases) {
    gHost.RequestTypes.clear();
    FPlugin->ShowMessageDlg("t", "m", c.flags);
    EXPECT_EQ(gHost.RequestTypes, std::vector<int>{c.requestType}) << std::hex << c.flags;
  }
}

// Starting one below kMaxGlobalHandle, the next number drawn is kMaxGlobalHandle itself, and the
// one after that wraps to 1.
TEST_F(PluginObject, HandlesWrapAfterTheLargestNumber) {
  FPlugin->SetGlobalPluginHandle(kMaxGlobalHandle - 1);
  EXPECT_EQ(FPlugin->GlobalPluginHandle(), kMaxGlobalHandle);
  EXPECT_EQ(FPlugin->GlobalPluginHandle(), 1u);
}

// While any of these operations is flagged as running on the root, listing a session yields
// nothing and makes no panel. Each flag is cleared again before the next case.
TEST_F(PluginObject, EverySessionFolderFlagBlocksListing) {
  for (TFileSysStatus op : {fsoGetSingle, fsoGetMulti, fsoGetMultiThread, fsoPutSingle, fsoPutMulti, fsoDelete,
                            fsoSearch}) {
    SCOPED_TRACE(op);
    FPlugin->StatusInfo(TKofHostPath("\\"), op, true);
    int lastError = 0;
    EXPECT_EQ(ListFirst("\\Work\\Box", nullptr, &lastError), "");
    EXPECT_EQ(lastError, wfx::ERROR_NO_MORE_FILES);
    EXPECT_EQ(FPlugin->Panels().Count(), 0);
    FPlugin->StatusInfo(TKofHostPath("\\"), op, false);
  }
  // A flag outside that set does not block: the root listing then starts with the help entry.
  FPlugin->StatusInfo(TKofHostPath("\\"), fsoRenMovMulti, true);  // not a sessions-folder flag
  EXPECT_EQ(ListFirst("\\"), "__ use F3 to view HELP __");
}

// The rule "the export holds the lock" is checked where code relies on it:
// only the holding thread passes, also after a nested hold (a host calling
// back in) has been released.
TEST(PluginLock, OnlyTheHoldingThreadPassesTheCheck) {
  // With no hold at all, the check throws std::logic_error.
  TKofPluginLock lock;
  EXPECT_THROW(lock.AssertHeld(), std::logic_error);
  {
    TKofHold outer(lock);
    { TKofHold inner(lock); }
    EXPECT_NO_THROW(lock.AssertHeld());
    bool otherPassed = true;
    // Another thread fails the check even while this thread holds the lock.
    std::thread([&] {
      try {
        lock.AssertHeld();
      } catch (const std::logic_error&) {
        otherPassed = false;
      }
    }).join();
    EXPECT_FALSE(otherPassed);
  }
  // Once the outer hold ends, no thread holds the lock and the check throws again.
  EXPECT_THROW(lock.AssertHeld(), std::logic_error);
}

// The prompt throws before anything reaches the host's request procedure. The hold is restored
// afterwards so the fixture ends in its usual state.
TEST_F(PluginObject, PromptsRefuseToRunWithoutThePluginLock) {
  FHold.reset();
  gHost.RequestTypes.clear();
  EXPECT_THROW(FPlugin->Prompts().ShowMessage("t", "m"), std::logic_error);
  EXPECT_TRUE(gHost.RequestTypes.empty());
  FHold = std::make_unique<TKofHold>(FPlugin->Lock());
}

// Shows each dialog as scripted, or, answering nothing, stands for a toolkit
// that cannot show it (no main window of the host).
class ScriptedRunner final : public TKofDialogRunner {
 public:
  // PLAY returns the dialog's result, or std::nullopt to stand for a dialog that could not be
  // shown.
  explicit ScriptedRunner(std::function<std::optional<TModalResult>(TKofDialog&)> play) : FPlay(std::move(play)) {}
  std::optional<TModalResult> Show(TKofDialog& dialog) override { return FPlay(dialog); }

 private:
  std::function<std::optional<TModalResult>(TKofDialog&)> FPlay;
};

// When the runner shows nothing, the access code is asked through an RT_Password request;
// RecordRequest fills in no value, so the code stays unanswered. A typed " 4321 " comes back
// trimmed, and a cancel reaches the host with no request at all.
TEST_F(PluginObject, TheDialogPromptsAskThroughRequestProcWhatTheirRunnerCannotShow) {
  const struct {
    const char* Name;
    std::function<std::optional<TModalResult>(TKofDialog&)> Play;
    bool Answered;
    const char* Code;
    std::vector<int> Requests;
  } cases[] = {
      {"not shown", [](TKofDialog&) { return std::nullopt; }, false, "", {wfx::RT_Password}},
      {"typed and confirmed",
       [](TKofDialog& d) -> std::optional<TModalResult> {
         d.SetValue("edtKofAccessCode", " 4321 ");
         return d.Click("btnOK");
       },
       true, "4321", {}},
      {"cancelled", [](TKofDialog&) -> std::optional<TModalResult> { return mrCancel; }, false, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    gHost.RequestTypes.clear();
    // Each case installs fresh prompts with its own runner, so no state carries over from the
    // previous case.
    FPlugin->SetPrompts(std::make_unique<TKofDialogPrompts>(*FPlugin, std::make_unique<ScriptedRunner>(c.Play)));
    SecureString code;
    EXPECT_EQ(FPlugin->Prompts().AskAccessCode("Work", "", code), c.Answered);
    EXPECT_EQ(code.View(), c.Code);
    EXPECT_EQ(gHost.RequestTypes, c.Requests);
  }
}

// The clipboard through a script whose read-back can be made to fail.
class ClipboardNotices : public PluginObject {
 protected:
  // The clipboard command is a shell script that keeps its contents in the file "clip" next to
  // itself. "copy" stores its input there and any other argument prints it back. While a file
  // named "broken" exists, every call exits with 1. It is found through KOFFRA_CLIPBOARD_CMD, and
  // the clearing timer is set to 50 ms.
  void SetUp() override {
    PluginObject::SetUp();
    FDir = Root() + "/clip";
    std::filesystem::create_directories(FDir);
    const std::string program = FDir + "/clipboard";
    test::WriteBytes(program, "#!/bin/sh\nd=$(dirname \"$0\")\n[ -e \"$d/broken\" ] && exit 1\n"
                              "if [ \"$1\" = copy ]; then cat > \"$d/clip\"; else cat \"$d/clip\"; fi\n");
    // owner_all includes execute permission, which running the script needs.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    FCommand = std::make_unique<test::TScopedEnv>("KOFFRA_CLIPBOARD_CMD", program);
    FPlugin->SetClipboardInterval(std::chrono::milliseconds(50));
  }
  // The variable is restored only after the plugin is gone, so anything the plugin does with the
  // clipboard while being torn down still goes through the script.
  void TearDown() override {
    std::filesystem::remove(FDir + "/broken");
    PluginObject::TearDown();
    FCommand.reset();
  }
  void Copy(bool notify) {
    std::string error;
    ASSERT_TRUE(FPlugin->CopySecretToClipboard("s3cret", notify, error)) << error;
  }
  void Break(bool broken) {
    if (broken) test::WriteBytes(FDir + "/broken", "");
    else std::filesystem::remove(FDir + "/broken");
  }
  // Reads what the script's clipboard holds right now.
  std::string Held() const { return test::ReadBytes(FDir + "/clip"); }
  // Waits (bounded) until the timer emptied the clipboard.
  bool ClearedByTimer() const {
    // The wait is bounded at 500 rounds of 10 ms, 5 seconds in all.
    for (int i = 0; i < 500 && !Held().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Held().empty();
  }
  // Delivers owed notices until one containing PART was shown (bounded).
  bool NoticeShown(std::string_view part) {
    // Owed notices appear only when DeliverClipboardNotice is called, so delivery is retried every
    // 10 ms for up to 500 rounds.
    for (int i = 0; i < 500 && Shown(part) == 0; ++i) {
      FPlugin->DeliverClipboardNotice();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Shown(part) > 0;
  }
  // Counts every recorded request text since gHost was last reset that contains PART.
  int Shown(std::string_view part) const {
    int n = 0;
    for (const std::string& text : gHost.Texts) n += text.find(part) != std::string::npos;
    return n;
  }

  std::string FDir;
  std::unique_ptr<test::TScopedEnv> FCommand;
};

// Whatever panel was used last (a listing of another session resets it), the
// notice follows the setting of the session whose secret was copied.
TEST_F(ClipboardNotices, TheNoticeFollowsTheCopyingSession) {
  for (const bool notify : {true, false}) {
    SCOPED_TRACE(notify);
    gHost = {};
    Copy(notify);
    // Index -1 stands for a listing of another session having reset the last used panel.
    FPlugin->SetLastUsedPanelIndex(-1);
    ASSERT_TRUE(ClearedByTimer());
    if (notify) {
      EXPECT_TRUE(NoticeShown("The Clipboard was cleared"));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the clearing has surely ended
      FPlugin->DeliverClipboardNotice();
      EXPECT_EQ(Shown("The Clipboard was cleared"), 0);
    }
  }
}

// A dialog opened from inside another (the tags of a record's properties) is
// part of it: the notice owed meanwhile is kept, and shown when the outer one ends.
TEST_F(ClipboardNotices, ANoticeDueDuringNestedDialogsWaitsForTheOutermostEnd) {
  Copy(true);
  {
    const TPromptBracket outer(*FPlugin);
    ASSERT_TRUE(ClearedByTimer());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the clearing has surely ended
    // The notice is owed by now but held back, because the outer dialog is still open; ending the
    // inner one does not release it either.
    FPlugin->DeliverClipboardNotice();
    { const TPromptBracket inner(*FPlugin); }
    EXPECT_EQ(Shown("The Clipboard was cleared"), 0) << "shown while the outer dialog is still open";
  }
  EXPECT_EQ(Shown("The Clipboard was cleared"), 1);
}

// A clipboard that cannot be read back may still hold the secret: the user is
// told so (once), never that it was cleared, and the timer keeps trying.
TEST_F(ClipboardNotices, AFailedClearingIsToldAndRetriedUntilItWorks) {
  Copy(true);
  Break(true);
  // While the script fails, clearing reports Failed and the secret stays in the clipboard.
  EXPECT_EQ(FPlugin->ClearClipboard(), TClearResult::Failed);  // as at logout
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // several failed retries
  FPlugin->DeliverClipboardNotice();
  // The timer retried several times, yet the failure notice is shown exactly once.
  EXPECT_EQ(Shown("could not be cleared"), 1);
  EXPECT_EQ(Shown("was cleared"), 0);
  EXPECT_EQ(Held(), "s3cret");

  Break(false);
  ASSERT_TRUE(ClearedByTimer());
  EXPECT_TRUE(NoticeShown("The Clipboard was cleared"));
  EXPECT_EQ(Shown("could not be cleared"), 1);
  // Once the timer has emptied the clipboard, a further clearing reports Gone.
  EXPECT_EQ(FPlugin->ClearClipboard(), TClearResult::Gone);
}

}  // namespace
}  // namespace kof
