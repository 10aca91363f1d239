#include "plugin/KofLayoutBracket.h"

#include <gtest/gtest.h>

#include <optional>

#include "dialogs/KofLoginDialogs.h"
#include "sessions/PluginKofConfiguration5.h"
#include "tests/platform/KofTestConfigHome.h"

namespace kof {
namespace {

std::optional<uint32_t> StoredLayout() {
  TKofRegistry reg(TRegRoot::CurrentUser);
  if (!reg.OpenKeyReadOnly(kPluginKey)) return std::nullopt;
  return reg.TryReadInteger("Keyboard Layout");
}

class LayoutBracket : public test::TConfigHomeTest {};

// The layout a dialog ends with is remembered, and written at once, only when
// it differs from the one it started with. This system names no layout, so a
// dialog that saw no switch ends with the remembered one, whatever it is.
TEST_F(LayoutBracket, OnlyALayoutChosenInTheDialogIsWrittenBackAtOnce) {
  const struct {
    const char* Name;
    uint32_t Stored;
    std::optional<uint32_t> Switched;  // what the dialog recorded while open
    std::optional<uint32_t> Written;
  } cases[] = {
      {"switched", 0x0409, 0x0407, 0x0407},
      {"switched from none", 0, 0xF0020409, 0xF0020409},
      {"kept", 0x0409, std::nullopt, std::nullopt},
      {"none kept", 0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TKofRegistry(TRegRoot::CurrentUser).DeleteKey(kPluginKey);
    TKofPluginConfiguration cfg;
    cfg.SetKeyboardLayout(c.Stored);
    ASSERT_TRUE(cfg.Save());
    TKofRegistry(TRegRoot::CurrentUser).DeleteKey(kPluginKey);
    TAccessCodeDialog dialog("Demo - Access Code", "", false);
    {
      const TKofLayoutBracket bracket(cfg, dialog, THookOrder::AfterActivation);
      if (c.Switched) dialog.SetKeyboardLayout(*c.Switched);
    }
    EXPECT_EQ(cfg.KeyboardLayout(), c.Written.value_or(c.Stored));
    EXPECT_FALSE(cfg.Modified());
    EXPECT_EQ(StoredLayout(), c.Written);
  }
}

// Before the dialog shows, its indicator tells what the system says now: the
// extended login's placeholder hint is gone.
TEST_F(LayoutBracket, TheIndicatorIsRefreshedBeforeTheDialogShows) {
  TKofPluginConfiguration cfg;
  TLoginDialogExt dialog("Login to Demo", "https://vault.example", "", "");
  ASSERT_EQ(dialog.Control("stKeybLang").Hint, "Keyboard Layout");
  uint32_t id = 0;
  const TKeyboardLayout layout = GetKeyboardLayoutInfo(id);
  const TKofLayoutBracket bracket(cfg, dialog, THookOrder::BeforeActivation);
  EXPECT_EQ(dialog.Control("stKeybLang").Caption, layout.Abbreviation);
  EXPECT_EQ(dialog.Control("stKeybLang").Hint, layout.Text);
}

}  // namespace
}  // namespace kof
