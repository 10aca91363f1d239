/*
 * Puts the plugin's questions in its own dialogs, shown through the runner, and hands a question
 * to FFallback, the RequestProc prompts, whenever the runner returns nullopt. Most Ask methods
 * build a dialog from the caller's values, show it, and write results back only on mrOK; any other
 * result returns false and leaves the outputs untouched. The login, relogin and access code
 * dialogs also get a keyboard-layout bracket, made before Show and ended on return, so a fallback
 * question runs inside it too.
 */
#include "plugin/KofDialogPrompts.h"

#include <stdexcept>
#include <utility>

#include "dialogs/KofLoginDialogs.h"
#include "dialogs/KofSmallDialogs.h"
#include "plugin/KofLayoutBracket.h"
#include "plugin/PluginKofClasses5.h"
#include "plugin/PluginKofCommon5.h"

namespace kof {

// FFallback is built over the same plugin, so its RequestProc questions reach the same host.
TKofDialogPrompts::TKofDialogPrompts(TCommonKofPlugin& plugin, std::unique_ptr<TKofDialogRunner> runner)
    : FPlugin(plugin), FRunner(std::move(runner)), FFallback(plugin) {}

std::optional<TModalResult> TKofDialogPrompts::Show(TKofDialog& dialog) {
  // The prompt bracket lives exactly as long as the runner's call; every dialog of the methods
  // below passes through here.
  const TPromptBracket bracket(FPlugin);
  return FRunner->Show(dialog);
}

bool TKofDialogPrompts::EncryptionEnabled(const std::string& sessionName) const {
  // Only panels of the TPluginKofPanel type with a client count; the first whose session name
  // matches decides, and no match gives false.
  for (int i = 0; i < FPlugin.Panels().Count(); ++i) {
    const auto* panel = dynamic_cast<const TPluginKofPanel*>(FPlugin.Panels().GetPanel(i));
    if (panel && panel->SessionName() == sessionName && panel->KofClient()) return panel->KofClient()->DecryptNaCL();
  }
  return false;
}

bool TKofDialogPrompts::ChooseVersionMode(TVersionType& mode) {
  TVerSysDialog dialog(mode);
  const auto result = Show(dialog);
  if (!result) return FFallback.ChooseVersionMode(mode);
  // Unlike the other methods, a cancel still writes the output: the mode becomes verNone.
  mode = *result == mrOK ? dialog.VerType() : verNone;
  return *result == mrOK;
}

void TKofDialogPrompts::ShowLoggedUser(std::string_view title, std::string_view user) {
  TLoggedUserDialog dialog(user);
  if (!Show(dialog)) FFallback.ShowLoggedUser(title, user);
}

bool TKofDialogPrompts::AskNewSafeBox(std::string_view title, std::string_view name, bool& group, bool& isPrivate) {
  TNewSafeBoxDialog dialog(name, false);
  const auto result = Show(dialog);
  if (!result) return FFallback.AskNewSafeBox(title, name, group, isPrivate);
  if (*result != mrOK) return false;
  // Only kind 1 is reported as a group; any other kind answers false.
  group = dialog.Kind() == 1;
  isPrivate = dialog.Private();
  return true;
}

bool TKofDialogPrompts::AskFilePassword(const std::string& name, SecureString& password) {
  // The dialog opens with the current password filled in; on OK it is replaced with what was
  // typed.
  TSetPasswordDialog dialog(false, name, password.View());
  const auto result = Show(dialog);
  if (!result) return FFallback.AskFilePassword(name, password);
  if (*result != mrOK) return false;
  password = dialog.Password();
  return true;
}

bool TKofDialogPrompts::AskCertificatePassword(const std::string& name, SecureString& password) {
  // A certificate's password is typed afresh.
  TSetPasswordDialog dialog(true, name, "");
  const auto result = Show(dialog);
  if (!result) return FFallback.AskCertificatePassword(name, password);
  if (*result != mrOK) return false;
  password = dialog.Password();
  return true;
}

void TKofDialogPrompts::ShowCopyResult(const TCopyReport& report) {
  TCopyResultContent content;
  const TKofOperationCounts& n = report.Counts;
  // A move or rename counts records done by successful deletions, a copy by successful copies;
  // either way the failures are all copied minus done, so a move with AllCopiedRecords 10 and
  // OKDeletedRecords 7 shows 3 failed.
  const bool byDeletion = report.Form == TReportForm::Move || report.Form == TReportForm::Rename;
  content.Form = report.Form == TReportForm::Move     ? TCopyResultContent::Move
                 : report.Form == TReportForm::Rename ? TCopyResultContent::Rename
                                                      : TCopyResultContent::Copy;
  content.CreatedBoxes = n.OKCreatedBoxes;
  content.FailedBoxes = n.AllCreatedBoxes - n.OKCreatedBoxes;
  content.DoneRecords = byDeletion ? n.OKDeletedRecords : n.OKCopiedRecords;
  content.FailedRecords = n.AllCopiedRecords - content.DoneRecords;
  const TCopyDetails* details = report.Details;
  // The lambda keeps only the pointer: a report without details gives empty text, and the details
  // must outlive the dialog, which they do since the dialog ends with this method.
  content.Details = [details](bool grouping) { return details ? details->GetDetailText(grouping) : std::string(); };
  // An empty string means the copy worked; otherwise the clipboard's error text is returned for
  // the dialog to show.
  content.CopyText = [this](const std::string& text) {
    std::string error;
    return FPlugin.CopyTextToClipboard(text, error) ? std::string() : error;
  };
  TCopyResultDialog dialog(std::move(content), report.Grouping);
  if (!Show(dialog)) FFallback.ShowCopyResult(report);
}

// The modal result as a plain int; nullopt tells the caller no dialog could be shown, with no
// fallback tried here.
std::optional<int> TKofDialogPrompts::ShowDialog(TKofDialog& dialog) {
  const auto result = Show(dialog);
  if (!result) return std::nullopt;
  return *result;
}

bool TKofDialogPrompts::EditSession(TSessionConfigValues& values, const TSessionConfigOptions& options) {
  TSessionConfigDialog dialog(values, options);
  const auto result = Show(dialog);
  // The fallback here is the base class's own EditSession, not FFallback.
  if (!result) return TKofPrompts::EditSession(values, options);
  if (*result != mrOK) return false;
  values = dialog.Values();
  return true;
}

bool TKofDialogPrompts::AskLogin(const std::string& title, const std::string& url, SecureString& domain,
                                 SecureString& user, SecureString& password) {
  TLoginDialogExt dialog(title, url, domain.View(), user.View());
  // BeforeActivation installs the hook before the remembered layout is activated; the bracket's
  // destructor saves a changed layout after Show returns.
  const TKofLayoutBracket layout(FPlugin.Cfg(), dialog, THookOrder::BeforeActivation);
  const auto result = Show(dialog);
  if (!result) return FFallback.AskLogin(title, url, domain, user, password);
  if (*result != mrOK) return false;
  domain = dialog.Domain();
  user = dialog.User();
  password = dialog.Password();
  return true;
}

bool TKofDialogPrompts::AskRelogin(const std::string& baseURL, const std::string& domain, const std::string& user,
                                   SecureString& password) {
  // The dialog sits in an optional because its constructor may throw invalid_argument; that case
  // goes to the RequestProc question before any layout bracket is made.
  std::optional<TLoginDialog> dialog;
  try {
    dialog.emplace("", baseURL, domain, user);
  } catch (const std::invalid_argument&) {
    return FFallback.AskRelogin(baseURL, domain, user, password);
  }
  const TKofLayoutBracket layout(FPlugin.Cfg(), *dialog, THookOrder::AfterActivation);
  const auto result = Show(*dialog);
  if (!result) return FFallback.AskRelogin(baseURL, domain, user, password);
  if (*result != mrOK) return false;
  password = dialog->Password();
  return true;
}

bool TKofDialogPrompts::AskAccessCode(const std::string& sessionName, const std::string& prompt, SecureString& code) {
  // The title is built from the session name, and the dialog is told whether that session's client
  // encrypts.
  TAccessCodeDialog dialog(sessionName + " - Access Code", prompt, EncryptionEnabled(sessionName));
  const TKofLayoutBracket layout(FPlugin.Cfg(), dialog, THookOrder::AfterActivation);
  const auto result = Show(dialog);
  if (!result) return FFallback.AskAccessCode(sessionName, prompt, code);
  if (*result != mrOK) return false;
  code = dialog.Code();
  return true;
}

bool TKofDialogPrompts::AskSecondFactor(const std::string& sessionName, SecureString& code) {
  TSecondFactorDialog dialog;
  const auto result = Show(dialog);
  if (!result) return FFallback.AskSecondFactor(sessionName, code);
  if (*result != mrOK) return false;
  code = dialog.Code();
  return true;
}

bool TKofDialogPrompts::AskConnection(const std::string& sessionName, SecureString& url, SecureString& domain,
                                      SecureString& user) {
  // This question and the three below have no dialog of their own and always go to the RequestProc
  // prompts.
  return FFallback.AskConnection(sessionName, url, domain, user);
}

bool TKofDialogPrompts::AskYesNo(std::string_view title, std::string_view question) {
  return FFallback.AskYesNo(title, question);
}

bool TKofDialogPrompts::AskOkCancel(std::string_view title, std::string_view question) {
  return FFallback.AskOkCancel(title, question);
}

void TKofDialogPrompts::ShowMessage(std::string_view title, std::string_view message) {
  FFallback.ShowMessage(title, message);
}

}  // namespace kof
