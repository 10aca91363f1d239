// The clipboard's clearing notice on Windows, where the timer fires from the
// host's message loop: shown then, not at the next host call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/KofClipboard.h"
#include "plugin/KofPrompts.h"
#include "plugin/TotalCmdKofClasses5.h"
#include "support/KofText.h"
#include "tests/windows/WinMessageLoop.h"

namespace kof {
namespace {

using test::PumpMessages;

using namespace std::chrono_literals;

std::vector<std::string> gShown;

wfx::BOOL RecordRequest(int, int, wfx::WCHAR*, wfx::WCHAR* text, wfx::WCHAR*, int) {
  gShown.push_back(text ? Utf16ToUtf8(text) : "");
  return wfx::kTrue;
}

class WinClipboardNotice : public ::testing::Test {
 protected:
  void SetUp() override {
    gShown.clear();
    FPlugin = std::make_unique<TTotalCmdKofPlugin>(plugTotalCmd, 0);
    FPlugin->SetProcedures({nullptr, nullptr, &RecordRequest});
    FPlugin->SetClipboardInterval(100ms);
  }
  void Copy() {
    const TKofHold hold(FPlugin->Lock());
    std::string error;
    ASSERT_TRUE(FPlugin->CopySecretToClipboard("s3cret", true, error)) << error;
  }
  static std::string Held() {
    const auto text = TKofClipboard::GetText();
    return text ? std::string(text->View()) : "(unreadable)";
  }
  static int Notices() {
    int n = 0;
    for (const std::string& text : gShown) n += text == "The Clipboard was cleared";
    return n;
  }
  std::unique_ptr<TTotalCmdKofPlugin> FPlugin;
};

TEST_F(WinClipboardNotice, TheNoticeComesWithTheClearingBetweenHostCalls) {
  Copy();
  EXPECT_EQ(Held(), "s3cret");
  PumpMessages(500ms);
  EXPECT_EQ(Held(), "");
  EXPECT_EQ(Notices(), 1);
}

// The host's loop runs inside the dialog, within the host call that holds the lock.
TEST_F(WinClipboardNotice, WhileADialogIsOpenTheNoticeWaitsForItsEnd) {
  Copy();
  const TKofHold hold(FPlugin->Lock());
  {
    const TPromptBracket dialog(*FPlugin);
    PumpMessages(500ms);
    EXPECT_EQ(Held(), "");
    EXPECT_EQ(Notices(), 0);
  }
  EXPECT_EQ(Notices(), 1);
}

// A host call on another thread (a transfer) holds the lock: the host's window
// does not wait for it; the notice comes with the next host call.
TEST_F(WinClipboardNotice, AHostCallElsewhereHoldsUpOnlyTheNotice) {
  Copy();
  std::atomic<bool> holding{false}, release{false};
  std::thread transfer([&] {
    const TKofHold hold(FPlugin->Lock());
    holding = true;
    while (!release) std::this_thread::sleep_for(5ms);
  });
  while (!holding) std::this_thread::sleep_for(5ms);
  const auto start = std::chrono::steady_clock::now();
  PumpMessages(500ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_EQ(Held(), "");
  EXPECT_EQ(Notices(), 0);
  release = true;
  transfer.join();
  const TKofHold hold(FPlugin->Lock());
  FPlugin->DeliverClipboardNotice();
  EXPECT_EQ(Notices(), 1);
}

}  // namespace
}  // namespace kof
