/*
 * Exercises the login dialogs through their control model: which inputs construction refuses, how
 * typed text enables the connect and OK buttons, how answers are trimmed, where focus starts, the
 * keyboard-layout indicator shared through TKofLayoutDialog, and the six-box second-factor entry
 * with paste, backspace and escape. Each test drives a dialog only through SetValue, Click, Key
 * and the layout calls, then reads controls back by name. The control names used here must
 * therefore match the ones the dialogs create.
 */
#include "dialogs/KofLoginDialogs.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/KofKeyboardLayout.h"

namespace kof {
namespace {

constexpr char kUrl[] = "https://vault.example";

TEST(LoginDialog, CannotServeWithoutAddressDomainAndUser) {
  // Address, domain and user are each refused when empty on their own; an empty caption is
  // accepted.
  EXPECT_THROW(TLoginDialog("", "", "SYSTEM", "ann"), std::invalid_argument);
  EXPECT_THROW(TLoginDialog("", kUrl, "", "ann"), std::invalid_argument);
  EXPECT_THROW(TLoginDialog("", kUrl, "SYSTEM", ""), std::invalid_argument);
  // With an empty caption the relogin caption is chosen, and the known user is shown as static
  // text while the editable user field stays hidden.
  TLoginDialog shown("", kUrl, "SYSTEM", "ann");
  EXPECT_EQ(shown.Caption(), "Relogin to Koffra");
  EXPECT_EQ(shown.Control("stKofUsername").Caption, "ann");
  EXPECT_FALSE(shown.Control("edtKofUsername").Visible);
}

TEST(LoginDialog, ConnectStaysOffUntilAPasswordIsTypedAndAnswersItTrimmed) {
  TLoginDialog d("Login to Demo", kUrl, "SYSTEM", "ann");
  // Init runs first so the button state reflects the still-empty password.
  d.Init();
  EXPECT_FALSE(d.Control("btnConnect").Enabled);
  EXPECT_EQ(d.Click("btnConnect"), mrNone);  // a disabled button cannot close it
  // Whitespace alone does not count as a password.
  d.SetValue("edtKofPswd", "   ");
  EXPECT_FALSE(d.Control("btnConnect").Enabled);
  d.SetValue("edtKofPswd", "  s3cret ");
  EXPECT_TRUE(d.Control("btnConnect").Enabled);
  EXPECT_EQ(d.Click("btnConnect"), mrOK);
  // The answer is the trimmed text: "  s3cret " gives "s3cret".
  EXPECT_EQ(d.Password().View(), "s3cret");
}

TEST(LoginDialogExt, NeedsUserAndPasswordAndAnswersSystemForAnEmptyDomain) {
  // With empty domain and user both fields are editable, and focus starts on the domain.
  TLoginDialogExt d("", kUrl, "", "");
  d.Init();
  EXPECT_EQ(d.FocusName(), "edtKofDomain");
  // A password alone is not enough while the user is still empty.
  d.SetValue("edtKofPswd", "pw");
  EXPECT_FALSE(d.Control("btnConnect").Enabled);
  d.SetValue("edtKofUsername", " bob ");
  EXPECT_TRUE(d.Control("btnConnect").Enabled);
  EXPECT_EQ(d.Click("btnConnect"), mrOK);
  // The domain was left empty, so SYSTEM is answered in its place.
  EXPECT_EQ(d.Domain().View(), "SYSTEM");
  EXPECT_EQ(d.User().View(), "bob");
  // Focus goes to the domain whenever it is empty, even with a user given; with a domain but no
  // user it goes to the user field.
  EXPECT_EQ(TLoginDialogExt("", kUrl, "", "bob").FocusName(), "edtKofDomain");
  EXPECT_EQ(TLoginDialogExt("", kUrl, "CORP", "").FocusName(), "edtKofUsername");
}

// Each dialog shows what the system says of the active layout and records its
// identifier; the extended login asks only at its first refresh. Where the
// system names no layout, the identifier the dialog holds stays.
TEST(LoginDialogs, TheKeyboardIndicatorShowsAndRecordsTheActiveLayout) {
  // active is passed to GetKeyboardLayoutInfo, and each dialog must afterwards record this same
  // value.
  uint32_t active = 0x0407;
  const TKeyboardLayout layout = GetKeyboardLayoutInfo(active);
  TLoginDialog login("", kUrl, "SYSTEM", "ann");
  TLoginDialogExt ext("", kUrl, "", "");
  TAccessCodeDialog code("c", "", false);
  // Checked before any refresh, so this is the hint the extended dialog shows from construction.
  EXPECT_EQ(ext.Control("stKeybLang").Hint, "Keyboard Layout");
  for (TKofLayoutDialog* d : {static_cast<TKofLayoutDialog*>(&login), static_cast<TKofLayoutDialog*>(&ext),
                              static_cast<TKofLayoutDialog*>(&code)}) {
    SCOPED_TRACE(d->Caption());
    // The same identifier is set on all three dialogs, so one layout lookup predicts every
    // indicator.
    d->SetKeyboardLayout(0x0407);
    d->KeyboardLayoutChanged();
    EXPECT_EQ(d->Control("stKeybLang").Caption, layout.Abbreviation);
    EXPECT_EQ(d->Control("stKeybLang").Hint, layout.Text);
    EXPECT_EQ(d->KeyboardLayout(), active);
  }
}

#ifndef _WIN32
// Off Windows the lookup names no layout here, so the indicator falls back to the unknown texts
// while the identifier that was set stays.
TEST(LoginDialogs, WithoutAKnownLayoutTheIndicatorSaysSoAndKeepsTheIdentifier) {
  TAccessCodeDialog d("c", "", false);
  d.SetKeyboardLayout(0x0409);
  d.KeyboardLayoutChanged();
  EXPECT_EQ(d.Control("stKeybLang").Caption, "??");
  EXPECT_EQ(d.Control("stKeybLang").Hint, "Unknown Keyboard Layout");
  EXPECT_EQ(d.KeyboardLayout(), 0x0409u);
}
#endif

TEST(AccessCodeDialog, OkOnlyWithACodeAndTheNoticeOnlyWithEncryption) {
  TAccessCodeDialog d("Demo - Access Code", "Viewing account", false);
  d.Init();
  // OK starts disabled because the code is empty.
  EXPECT_FALSE(d.Control("btnOK").Enabled);
  // The encryption notice follows the third constructor argument.
  EXPECT_FALSE(d.Control("sbEncryption").Visible);
  d.SetValue("edtKofAccessCode", " 1234 ");
  EXPECT_EQ(d.Click("btnOK"), mrOK);
  EXPECT_EQ(d.Code().View(), "1234");
  // Cancel answers mrCancel even after a code was entered.
  EXPECT_EQ(d.Click("btCancel"), mrCancel);
  EXPECT_TRUE(TAccessCodeDialog("c", "", true).Control("sbEncryption").Visible);
}

TEST(SecondFactorDialog, TypedDigitsMoveOnAndTheSixthClosesWithTheCode) {
  TSecondFactorDialog d;
  // Each typed digit advances the progress bar by one and moves focus to the next box; the first
  // five never close the dialog.
  for (int i = 1; i <= 5; ++i) {
    d.SetValue("edtDigit" + std::to_string(i), std::to_string(i));
    EXPECT_EQ(d.Control("ProgressBar").Position, i);
    EXPECT_EQ(d.FocusName(), "edtDigit" + std::to_string(i + 1));
    EXPECT_EQ(d.Closing(), mrNone);
  }
  d.SetValue("edtDigit6", "6");
  EXPECT_EQ(d.Closing(), mrOK);
  // The boxes are joined in order to form the answered code.
  EXPECT_EQ(d.Code().View(), "123456");
}

TEST(SecondFactorDialog, APastedCodeFillsTheBoxesOnlyWhenItIsOneToSixDigits) {
  // A paste spreads over the boxes only when it is one to six digits. Otherwise only its first
  // character stays in box one, and only if that character is a digit: "12a456" and "1234567"
  // leave "1", and "x" leaves nothing. Three digits fill three boxes but do not close the dialog.
  const struct {
    const char* Pasted;
    const char* Boxes;  // what the six boxes hold afterwards
    TModalResult Closing;
  } cases[] = {
      {"123456", "123456", mrOK}, {"987", "987", mrNone}, {"12a456", "1", mrNone}, {"1234567", "1", mrNone},
      {"x", "", mrNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Pasted);
    TSecondFactorDialog d;
    d.SetValue("edtDigit1", c.Pasted);
    std::string boxes;
    // Joining all six boxes shows both how many were filled and in what order.
    for (int i = 1; i <= 6; ++i) boxes += d.Control("edtDigit" + std::to_string(i)).Text.View();
    EXPECT_EQ(boxes, c.Boxes);
    EXPECT_EQ(d.Closing(), c.Closing);
  }
}

TEST(SecondFactorDialog, BackspaceGoesBackAndEscapeCancels) {
  TSecondFactorDialog d;
  d.SetValue("edtDigit1", "4");
  d.SetValue("edtDigit2", "2");
  // Backspace in the empty third box clears the second box and moves focus back to it, so the
  // progress drops from 2 to 1.
  d.Key("edtDigit3", TSecondFactorDialog::kKeyBackspace, false);
  EXPECT_EQ(d.Control("edtDigit2").Text.View(), "");
  EXPECT_EQ(d.Control("ProgressBar").Position, 1);
  EXPECT_EQ(d.FocusName(), "edtDigit2");
  d.Key("edtDigit2", TSecondFactorDialog::kKeyEscape, true);  // with a modifier: nothing
  EXPECT_EQ(d.Closing(), mrNone);
  d.Key("edtDigit2", TSecondFactorDialog::kKeyEscape, false);
  EXPECT_EQ(d.Closing(), mrCancel);
  // A cancelled dialog answers no code.
  EXPECT_TRUE(d.Code().Empty());
}

}  // namespace
}  // namespace kof
