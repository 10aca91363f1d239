/*
 * Holds the plugin's toolkit-free dialog model: controls are found by name, and the runner's
 * reports (values, checks, selections, clicks and keys) are applied to them, with the virtual
 * hooks called only when something actually changes. Add refuses a name that is already used, so
 * every lookup by name finds at most one control. A click's non-mrNone result is kept in FClosing,
 * which is also what Close sets. Layout helpers place label-and-field rows down from a running top
 * and buttons at the bottom right. Free functions make the usual controls, estimate widths and
 * strip accelerator marks.
 */
#include "dialogs/KofDialog.h"

#include <algorithm>
#include <stdexcept>

namespace kof {

TKofDialog::TKofDialog(std::string caption, int width, int height)
    : FCaption(std::move(caption)), FWidth(width), FHeight(height) {}

TDialogControl& TKofDialog::Control(std::string_view name) {
  // A linear search by name; names are unique, so the first match is the only one.
  for (auto& c : FControls)
    if (c.Name == name) return c;
  throw std::out_of_range("no dialog control " + std::string(name));
}

const TDialogControl& TKofDialog::Control(std::string_view name) const {
  // The const overload reuses the non-const search, which only reads FControls.
  return const_cast<TKofDialog*>(this)->Control(name);
}

bool TKofDialog::Has(std::string_view name) const {
  for (const auto& c : FControls)
    if (c.Name == name) return true;
  return false;
}

void TKofDialog::SetValue(std::string_view name, std::string_view text) {
  TDialogControl& c = Control(name);
  // An unchanged text returns before Changed, so a runner that reads back every value raises no
  // event for it.
  if (c.Text.View() == text) return;
  c.Text.Assign(text);
  Changed(c.Name);
}

void TKofDialog::SetChecked(std::string_view name, bool checked) {
  TDialogControl& c = Control(name);
  if (c.Checked == checked) return;
  c.Checked = checked;
  Changed(c.Name);
}

void TKofDialog::SetItemIndex(std::string_view name, int index) {
  TDialogControl& c = Control(name);
  // -1 (no selection) is accepted; an index outside the items, or the current one, is ignored
  // without calling Changed.
  if (index < -1 || index >= static_cast<int>(c.Items.size()) || c.ItemIndex == index) return;
  c.ItemIndex = index;
  Changed(c.Name);
}

TModalResult TKofDialog::Click(std::string_view name) {
  const TDialogControl& c = Control(name);
  // A disabled or hidden control cannot be pressed, whatever the host reports.
  if (!c.Enabled || !c.Visible) return mrNone;
  const TModalResult result = Clicked(c.Name);
  // The answer is FClosing, not this click's result, so a close already decided, for example by
  // Close in Changed, is still reported after a click that returns mrNone.
  if (result != mrNone) FClosing = result;
  return FClosing;
}

void TKofDialog::Key(std::string_view name, int key, bool modifiers) {
  const TDialogControl& c = Control(name);
  if (c.Keys) KeyDown(c.Name, key, modifiers);
}

TModalResult TKofDialog::Clicked(const std::string& name) { return Control(name).Result; }

TDialogControl& TKofDialog::Add(TDialogControl control) {
  // The returned reference points into FControls, so a later Add can move the control it refers
  // to.
  if (Has(control.Name)) throw std::logic_error("dialog control named twice: " + control.Name);
  FControls.push_back(std::move(control));
  return FControls.back();
}

TDialogControl& TKofDialog::AddLabel(std::string name, std::string caption, int left, int top, int width) {
  return Add(MakeLabel(std::move(name), std::move(caption), left, top, width));
}

TDialogControl& TKofDialog::AddField(std::string labelName, std::string labelCaption, TDialogControl field, int& top,
                                     int labelWidth) {
  // For example, with FWidth 400 and labelWidth 130, the label spans 12 to 130, and the field
  // starts at 142 and fills 400-142-12 = 246.
  if (!labelName.empty()) AddLabel(std::move(labelName), std::move(labelCaption), kMargin, top, labelWidth - 8);
  field.Left = kMargin + labelWidth;
  field.Top = top;
  if (field.Width == 0) field.Width = FWidth - field.Left - kMargin;
  if (field.Height == 0) field.Height = field.Kind == TControlKind::Memo ? 80 : 23;
  // A row advances by the field's height plus 7: a 23-pixel edit takes 30, an 80-pixel memo takes
  // 87.
  top += field.Height + (kRowHeight - 23);
  return Add(std::move(field));
}

void TKofDialog::AddButtons(std::vector<TDialogControl> buttons) {
  constexpr int kWidth = 90, kHeight = 27, kGap = 8;
  int left = FWidth - kMargin;
  // Positions run from the right, so the last button ends at the margin, while Add keeps the given
  // order. With FWidth 400: the last button's Left is 298 and the one before it 200.
  for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) {
    left -= kWidth;
    it->Left = left, it->Top = FHeight - kMargin - kHeight, it->Width = kWidth, it->Height = kHeight;
    left -= kGap;
  }
  for (auto& b : buttons) Add(std::move(b));
}

TDialogControl MakeLabel(std::string name, std::string caption, int left, int top, int width) {
  TDialogControl label;
  label.Name = std::move(name);
  label.Kind = TControlKind::Label;
  label.Caption = std::move(caption);
  label.Left = left, label.Top = top + 4, label.Width = width, label.Height = 17;
  return label;
}

TDialogControl MakeEdit(std::string name, std::string hint, bool masked) {
  TDialogControl c;
  c.Name = std::move(name);
  c.Kind = TControlKind::Edit;
  c.Hint = std::move(hint);
  c.Masked = masked;
  return c;
}

TDialogControl MakeButton(std::string name, std::string caption, TModalResult result, std::string hint) {
  TDialogControl c;
  c.Name = std::move(name);
  c.Kind = TControlKind::Button;
  c.Caption = std::move(caption);
  c.Hint = std::move(hint);
  c.Result = result;
  // Derived from the result: an OK button takes Enter, and Cancel or Close buttons take Escape.
  c.Default = result == mrOK;
  c.Cancel = result == mrCancel || result == mrClose;
  return c;
}

int EstimatedTextWidth(std::string_view text) {
  int characters = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && c != '&') ++characters;
  return characters * 8;
}

int EstimatedListWidth(const std::vector<std::string>& items) {
  constexpr int kDropButton = 30;
  int widest = 0;
  for (const std::string& item : items) widest = std::max(widest, EstimatedTextWidth(item));
  return widest + kDropButton;
}

std::vector<std::string> Unmarked(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const std::string& item : items) {
    std::string text;
    for (std::size_t i = 0; i < item.size(); ++i) {
      // For "A&&B" the first '&' is skipped and the second kept, giving "A&B"; a lone mark, as in
      // "&Private", is dropped.
      if (item[i] == '&' && i + 1 < item.size() && item[i + 1] == '&') ++i;
      else if (item[i] == '&') continue;
      text += item[i];
    }
    out.push_back(std::move(text));
  }
  return out;
}

SecureString Trimmed(const SecureString& value) {
  std::string_view v = value.View();
  // Any byte at or below space counts as blank, control characters included.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!v.empty() && blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && blank(v.back())) v.remove_suffix(1);
  return SecureString(v);
}

}  // namespace kof
