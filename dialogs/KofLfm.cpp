/*
 * Converts a TKofDialog into LFM form text and reads such text back to check it against what the
 * host's dialog accepts. RenderLfm writes the root form and hands each control to WriteChildren
 * and WriteControl, which emit nested `object ... end` blocks through TWriter. ParseLfm runs
 * TReader, a recursive-descent reader, over the text and builds a TLfmObject tree. ValidateLfm
 * walks that tree with CheckObject, matching every class, property and handler against kClasses,
 * PropertiesOf and kHandlers, and collects names to catch duplicates. WriteControl must write only
 * properties and handlers these tables allow, or the rendered form fails its own validation.
 */
#include "dialogs/KofLfm.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include "support/KofText.h"

namespace kof {
namespace {

// A sunken label is written as a TPanel so it can carry a bevel. The return after the switch
// covers values outside the enumeration.
const char* ClassOf(const TDialogControl& c) {
  switch (c.Kind) {
    case TControlKind::Label: return c.Sunken ? "TPanel" : "TLabel";
    case TControlKind::Edit: return "TEdit";
    case TControlKind::Memo: return "TMemo";
    case TControlKind::Button: return "TButton";
    case TControlKind::CheckBox: return "TCheckBox";
    case TControlKind::ComboBox: return "TComboBox";
    case TControlKind::ListBox: return "TListBox";
    case TControlKind::GroupBox: return "TGroupBox";
    case TControlKind::RadioGroup: return "TRadioGroup";
    case TControlKind::ProgressBar: return "TProgressBar";
    case TControlKind::FileNameEdit: return "TFileNameEdit";
  }
  return "TLabel";
}

// The event property a kind's handler is assigned to.
std::string_view EventOf(TControlKind kind) {
  // Must stay in step with ChangeHandlerOf, which names the handler written under this event. An
  // empty result means WriteControl writes no event for that kind.
  switch (kind) {
    case TControlKind::Button: return "OnClick";
    case TControlKind::Edit:
    case TControlKind::ComboBox:
    case TControlKind::CheckBox: return "OnChange";
    case TControlKind::ListBox: return "OnSelectionChange";
    default: return {};
  }
}

// Printable ASCII and UTF-8 stay inside quotes; control characters become #n.
std::string Quote(std::string_view text) {
  // Examples: "it's" gives 'it''s', "a\nb" gives 'a'#10'b', "\r" alone gives #13 with no quotes,
  // and empty text gives ''.
  std::string out;
  bool open = false;
  for (unsigned char ch : text) {
    if (ch < 0x20 || ch == 0x7F) {
      if (open) out += '\'', open = false;
      out += '#' + std::to_string(ch);
      continue;
    }
    if (!open) out += '\'', open = true;
    if (ch == '\'') out += '\'';
    out += static_cast<char>(ch);
  }
  if (open) out += '\'';
  return out.empty() ? "''" : out;
}

// Collects the form text line by line and indents each line by two spaces per open level. Every
// Begin must be matched by an End so that the depth returns to zero.
class TWriter {
 public:
  void Begin(std::string_view name, std::string_view cls) {
    Line() << "object " << name << ": " << cls << '\n';
    ++FDepth;
  }
  void End() {
    --FDepth;
    Line() << "end\n";
  }
  void Int(std::string_view name, int value) { Line() << name << " = " << value << '\n'; }
  void Word(std::string_view name, std::string_view value) { Line() << name << " = " << value << '\n'; }
  void Bool(std::string_view name, bool value) { Word(name, value ? "True" : "False"); }
  void Text(std::string_view name, std::string_view value) { Line() << name << " = " << Quote(value) << '\n'; }
  // Items.Strings of {"a","b"} at depth 1 gives "  Items.Strings = (", then "    'a'" and "
  // 'b'", then "  )". The items go one level deeper than the parentheses.
  void List(std::string_view name, const std::vector<std::string>& items) {
    Line() << name << " = (\n";
    ++FDepth;
    for (const auto& item : items) Line() << Quote(item) << '\n';
    --FDepth;
    Line() << ")\n";
  }
  std::string Str() const { return FOut.str(); }

 private:
  // Writes the indentation for the current depth and returns the stream so that the caller can
  // finish the line.
  std::ostringstream& Line() {
    FOut << std::string(static_cast<std::size_t>(FDepth) * 2, ' ');
    return FOut;
  }
  std::ostringstream FOut;
  int FDepth = 0;
};

// Opens the control's block and writes its properties but leaves the End to the caller, so that
// children can be nested first. tabOrder is shared by siblings and advanced once for each control
// that takes a tab stop.
void WriteControl(TWriter& w, const TDialogControl& c, int& tabOrder) {
  w.Begin(c.Name, ClassOf(c));
  w.Int("Left", c.Left);
  w.Int("Height", c.Height);
  w.Int("Top", c.Top);
  w.Int("Width", c.Width);
  // Only these kinds have Caption in their PropertiesOf set. Writing it for edits, memos, lists,
  // progress bars or file name edits would fail validation.
  const bool hasCaption = c.Kind == TControlKind::Label || c.Kind == TControlKind::Button ||
                          c.Kind == TControlKind::CheckBox || c.Kind == TControlKind::GroupBox ||
                          c.Kind == TControlKind::RadioGroup;
  if (hasCaption) w.Text("Caption", c.Caption);
  // A hint is written together with ShowHint True so that the host actually displays it.
  if (!c.Hint.empty()) {
    w.Text("Hint", c.Hint);
    w.Bool("ShowHint", true);
  }
  // Enabled and Visible are written only when false, because true is the host's default.
  if (!c.Enabled) w.Bool("Enabled", false);
  if (!c.Visible) w.Bool("Visible", false);
  switch (c.Kind) {
    case TControlKind::Label:
      // A TPanel takes BevelOuter. A plain TLabel gets AutoSize False and WordWrap so that its
      // caption wraps inside the given width and does not resize the label.
      if (c.Sunken) {
        w.Word("BevelOuter", "bvLowered");
      } else {
        w.Bool("AutoSize", false);
        w.Bool("WordWrap", true);
      }
      break;
    case TControlKind::Edit:
      if (c.Masked) {
        w.Word("EchoMode", "emPassword");
        w.Text("PasswordChar", "*");
      }
      if (c.ReadOnly) w.Bool("ReadOnly", true);
      // Zero or a negative value writes no MaxLength, which leaves the edit unlimited.
      if (c.MaxLength > 0) w.Int("MaxLength", c.MaxLength);
      if (!c.TextHint.empty()) w.Text("TextHint", c.TextHint);
      break;
    case TControlKind::Memo:
      if (c.ReadOnly) w.Bool("ReadOnly", true);
      w.Word("ScrollBars", "ssAutoVertical");
      break;
    case TControlKind::Button:
      if (c.Default) w.Bool("Default", true);
      if (c.Cancel) w.Bool("Cancel", true);
      break;
    case TControlKind::CheckBox:
      if (c.Checked) w.Bool("Checked", true);
      break;
    case TControlKind::ComboBox:
    case TControlKind::ListBox:
    case TControlKind::RadioGroup:
      if (c.Kind == TControlKind::ComboBox) w.Word("Style", "csDropDownList");
      // Radio group items are written as given. Combo and list box items pass through Unmarked
      // first. An empty list writes no Items.Strings.
      if (!c.Items.empty()) w.List("Items.Strings", c.Kind == TControlKind::RadioGroup ? c.Items : Unmarked(c.Items));
      // A negative ItemIndex writes nothing, leaving no item selected.
      if (c.ItemIndex >= 0) w.Int("ItemIndex", c.ItemIndex);
      break;
    case TControlKind::ProgressBar:
      w.Int("Max", c.Max);
      w.Int("Position", c.Position);
      break;
    case TControlKind::FileNameEdit:
      if (c.ReadOnly) w.Bool("ReadOnly", true);
      // A file name edit has no Caption property, so its Caption is written as the DialogTitle.
      if (!c.Caption.empty()) w.Text("DialogTitle", c.Caption);
      break;
    case TControlKind::GroupBox:
      break;
  }
  // Labels, sunken ones included, take no tab stop. Every other control is numbered 0, 1, 2… in
  // the order it is written within its parent.
  if (c.Kind != TControlKind::Label) w.Int("TabOrder", tabOrder++);
  const std::string_view event = EventOf(c.Kind);
  if (!event.empty()) w.Word(event, ChangeHandlerOf(c.Kind));
  // Edits get EditKeyDown and every other kind gets ButtonKeyDown. Neither handler restricts its
  // sender class in kHandlers.
  if (c.Keys) w.Word("OnKeyDown", c.Kind == TControlKind::Edit ? "EditKeyDown" : "ButtonKeyDown");
}

// Writes every control whose Parent equals parent, in the dialog's order. Only group boxes are
// descended into, so a control whose Parent names another kind is never written.
void WriteChildren(TWriter& w, const TKofDialog& dialog, const std::string& parent) {
  int tabOrder = 0;
  for (const auto& c : dialog.Controls()) {
    if (c.Parent != parent) continue;
    WriteControl(w, c, tabOrder);
    // The recursion runs before End, so the group box's children land inside its block. Their tab
    // order restarts at 0.
    if (c.Kind == TControlKind::GroupBox) WriteChildren(w, dialog, c.Name);
    w.End();
  }
}

// ---- parsing ----

class TReader {
 public:
  // Keeps only a view of the text, so the text must outlive the reader.
  explicit TReader(std::string_view text) : FText(text) {}

  // Reads `object Name: Class`, then properties and nested objects in any order up to `end`. On
  // failure it returns nullopt with error set, and nested failures pass their own message up
  // unchanged.
  std::optional<TLfmObject> Object(std::string& error) {
    if (Word() != "object") return Fail(error, "expected 'object'");
    TLfmObject obj;
    obj.Name = Word();
    if (obj.Name.empty() || !Take(':')) return Fail(error, "expected 'name: class'");
    obj.Class = Word();
    if (obj.Class.empty()) return Fail(error, "missing class of " + obj.Name);
    for (;;) {
      SkipBlanks();
      // The position before the word is kept so that a nested object can be re-read from its own
      // `object` keyword.
      const std::size_t mark = FPos;
      const std::string word = Word();
      // An empty word means the next character cannot start a name, such as a stray '=' or quote,
      // or that the text ran out before `end`.
      if (word.empty()) return Fail(error, "unexpected text in " + obj.Name);
      if (word == "end") return obj;
      if (word == "object") {
        FPos = mark;
        auto child = Object(error);
        if (!child) return std::nullopt;
        obj.Children.push_back(std::move(*child));
        continue;
      }
      TLfmProperty prop;
      prop.Name = word;
      if (!Take('=')) return Fail(error, "expected '=' after " + word);
      if (!Value(prop)) return Fail(error, "bad value of " + obj.Name + "." + word);
      obj.Properties.push_back(std::move(prop));
    }
  }

  // Trailing blanks count as the end, so a final newline after the root's `end` is accepted.
  bool AtEnd() {
    SkipBlanks();
    return FPos >= FText.size();
  }

 private:
  // Returns nullopt so that callers can write `return Fail(...)` from a function that returns an
  // optional object.
  static std::optional<TLfmObject> Fail(std::string& error, std::string why) {
    error = std::move(why);
    return std::nullopt;
  }

  void SkipBlanks() {
    while (FPos < FText.size() && std::isspace(static_cast<unsigned char>(FText[FPos]))) ++FPos;
  }

  bool Take(char c) {
    SkipBlanks();
    if (FPos < FText.size() && FText[FPos] == c) {
      ++FPos;
      return true;
    }
    return false;
  }

  // A name, dotted name, word or number.
  std::string Word() {
    // Letters, digits, '_', '.' and '-' form one word, so Items.Strings, bsDialog and -1 each read
    // as a single token. The result is empty when the first character is anything else.
    SkipBlanks();
    const std::size_t start = FPos;
    while (FPos < FText.size()) {
      const unsigned char c = static_cast<unsigned char>(FText[FPos]);
      if (!std::isalnum(c) && c != '_' && c != '.' && c != '-') break;
      ++FPos;
    }
    return std::string(FText.substr(start, FPos - start));
  }

  // 'text'#13'more' + 'continued'. Parts join when they touch or around a
  // '+'; a blank alone ends the string (items of a list stand on their own lines).
  bool String(std::string& out) {
    // any records whether a part has been read. It lets a blank or '+' count as a separator only
    // after the first part, and it is the result when the text ends.
    bool any = false;
    for (;;) {
      // Blanks are skipped only before the first part. After that, blanks are allowed only around
      // a '+'.
      if (!any) {
        SkipBlanks();
      } else if (FPos < FText.size() && FText[FPos] != '\'' && FText[FPos] != '#') {
        const std::size_t end = FPos;
        SkipBlanks();
        if (FPos >= FText.size() || FText[FPos] != '+') {
          // The position is rewound to just after the last part so that the blanks and whatever
          // follows are left to the caller, for example the next list item.
          FPos = end;
          return true;
        }
        ++FPos;
        SkipBlanks();
      }
      // Text ending right after a part is a complete string. Text ending before any part is not.
      if (FPos >= FText.size()) return any;
      const char c = FText[FPos];
      if (c == '\'') {
        ++FPos;
        for (;;) {
          if (FPos >= FText.size()) return false;
          if (FText[FPos] == '\'') {
            // A doubled quote inside a quoted part stands for one quote character.
            if (FPos + 1 < FText.size() && FText[FPos + 1] == '\'') {
              out += '\'';
              FPos += 2;
              continue;
            }
            ++FPos;
            break;
          }
          // A quoted part may not run across a line break. An unclosed quote therefore fails at
          // the end of the line.
          if (FText[FPos] == '\n') return false;
          out += FText[FPos++];
        }
        any = true;
      } else if (c == '#') {
        ++FPos;
        const std::string n = Word();
        // A longer number would make stoi throw; what the plugin writes stays below 128.
        if (n.empty() || n.size() > 3 ||
            !std::all_of(n.begin(), n.end(), [](char d) { return std::isdigit(static_cast<unsigned char>(d)); }))
          return false;
        const int code = std::stoi(n);
        if (code > 127) return false;  // the plugin writes UTF-8 inside quotes
        out += static_cast<char>(code);
        any = true;
      } else {
        // Any other character ends the string. Before the first part this means the value is not a
        // string.
        return any;
      }
    }
  }

  // A value is a string (starting with a quote or '#'), a parenthesised list of strings, or a bare
  // word such as a number, True or an enumeration name. It fails on an empty value or on a bare
  // word inside a list.
  bool Value(TLfmProperty& prop) {
    SkipBlanks();
    if (FPos >= FText.size()) return false;
    const char c = FText[FPos];
    if (c == '\'' || c == '#') {
      prop.IsString = true;
      return String(prop.Value);
    }
    if (c == '(') {
      ++FPos;
      prop.IsList = true;
      for (;;) {
        // The list closes at ')', so `()` yields an empty list. Items are strings separated only
        // by blanks.
        if (Take(')')) return true;
        std::string item;
        if (!String(item)) return false;
        prop.List.push_back(std::move(item));
      }
    }
    // Bare values keep their text as written. Their meaning is checked only for handler names in
    // CheckObject.
    prop.Value = Word();
    return !prop.Value.empty();
  }

  std::string_view FText;
  std::size_t FPos = 0;
};

// ---- what the host accepts ----

const std::set<std::string, std::less<>> kClasses = {
    "TButton", "TBitBtn",    "TFileNameEdit", "TComboBox",  "TListBox",     "TCheckBox",
    "TGroupBox", "TLabel",   "TPanel",        "TEdit",      "TMemo",        "TImage",
    "TTabSheet", "TScrollBox", "TRadioGroup", "TPageControl", "TProgressBar", "TDividerBevel"};

// Handlers by the event they serve. The host's handler casts its sender to the
// class named here where there is one; any other sender raises.
struct THandler {
  // The handler name that the form assigns as a property value.
  std::string_view Name;
  // The only event property this handler may be assigned to.
  std::string_view Event;
  std::string_view SenderClass;  // empty: any control
};
// CheckObject looks handlers up by name. Each name appears once, and every handler that
// ChangeHandlerOf or WriteControl assigns is listed under the event it is written to.
constexpr THandler kHandlers[] = {
    {"DialogBoxShow", "OnShow", "TDialogBox"},
    {"ButtonClick", "OnClick", ""},
    {"ButtonEnter", "OnEnter", ""},
    {"ButtonExit", "OnExit", ""},
    {"ButtonKeyDown", "OnKeyDown", ""},
    {"ButtonKeyUp", "OnKeyUp", ""},
    {"ComboBoxClick", "OnClick", "TComboBox"},
    {"ComboBoxDblClick", "OnDblClick", "TComboBox"},
    {"ComboBoxChange", "OnChange", "TComboBox"},
    {"ComboBoxEnter", "OnEnter", ""},
    {"ComboBoxExit", "OnExit", ""},
    {"ComboBoxKeyDown", "OnKeyDown", ""},
    {"ComboBoxKeyUp", "OnKeyUp", ""},
    {"EditClick", "OnClick", ""},
    {"EditDblClick", "OnDblClick", ""},
    {"EditChange", "OnChange", "TEdit"},
    {"EditEnter", "OnEnter", ""},
    {"EditExit", "OnExit", ""},
    {"EditKeyDown", "OnKeyDown", ""},
    {"EditKeyUp", "OnKeyUp", ""},
    {"ListBoxClick", "OnClick", "TListBox"},
    {"ListBoxDblClick", "OnDblClick", "TListBox"},
    {"ListBoxSelectionChange", "OnSelectionChange", "TListBox"},
    {"ListBoxEnter", "OnEnter", ""},
    {"ListBoxExit", "OnExit", ""},
    {"ListBoxKeyDown", "OnKeyDown", ""},
    {"ListBoxKeyUp", "OnKeyUp", ""},
    {"CheckBoxChange", "OnChange", "TCheckBox"},
};

// The properties each class has, of those a form of the plugin may set.
// Reading a property the class lacks raises in the host as well.
const std::set<std::string, std::less<>>& PropertiesOf(std::string_view cls) {
  // Property names are matched exactly, case included. Classes in kClasses without a set here
  // (TImage, TTabSheet, TScrollBox, TPageControl, TDividerBevel) fall through to kNone, so any
  // property on them fails validation.
  static const std::set<std::string, std::less<>> kForm = {
      "Left", "Top", "Width", "Height", "ClientWidth", "ClientHeight", "Caption", "Hint", "ShowHint",
      "BorderStyle", "Position", "OnShow", "KeyPreview", "FormStyle"};
  static const std::set<std::string, std::less<>> kLabel = {
      "Left", "Top", "Width", "Height", "Caption", "Hint", "ShowHint", "Enabled", "Visible", "AutoSize",
      "WordWrap", "Alignment", "Layout", "OnClick", "OnDblClick"};
  static const std::set<std::string, std::less<>> kPanel = {
      "Left", "Top", "Width", "Height", "Caption", "Hint", "ShowHint", "Enabled", "Visible", "BevelOuter",
      "BevelInner", "Alignment", "TabOrder", "OnClick", "OnDblClick", "OnEnter", "OnExit"};
  static const std::set<std::string, std::less<>> kEdit = {
      "Left", "Top", "Width", "Height", "Hint", "ShowHint", "Enabled", "Visible", "TabOrder", "EchoMode",
      "PasswordChar", "ReadOnly", "MaxLength", "TextHint", "Alignment", "Text", "OnChange", "OnClick", "OnDblClick",
      "OnEnter", "OnExit", "OnKeyDown", "OnKeyUp"};
  static const std::set<std::string, std::less<>> kMemo = {
      "Left", "Top", "Width", "Height", "Hint", "ShowHint", "Enabled", "Visible", "TabOrder", "ReadOnly",
      "ScrollBars", "WordWrap", "OnChange", "OnClick", "OnDblClick", "OnEnter", "OnExit", "OnKeyDown", "OnKeyUp"};
  static const std::set<std::string, std::less<>> kButton = {
      "Left", "Top", "Width", "Height", "Caption", "Hint", "ShowHint", "Enabled", "Visible", "TabOrder",
      "Default", "Cancel", "ModalResult", "OnClick", "OnEnter", "OnExit", "OnKeyDown", "OnKeyUp"};
  static const std::set<std::string, std::less<>> kCheckBox = {
      "Left", "Top", "Width", "Height", "Caption", "Hint", "ShowHint", "Enabled", "Visible", "TabOrder",
      "Checked", "State", "OnChange", "OnClick", "OnEnter", "OnExit", "OnKeyDown", "OnKeyUp"};
  static const std::set<std::string, std::less<>> kList = {
      "Left", "Top", "Width", "Height", "Hint", "ShowHint", "Enabled", "Visible", "TabOrder", "Items.Strings",
      "ItemIndex", "Style", "OnChange", "OnSelectionChange", "OnClick", "OnDblClick", "OnEnter", "OnExit",
      "OnKeyDown", "OnKeyUp"};
  static const std::set<std::string, std::less<>> kGroup = {
      "Left", "Top", "Width", "Height", "Caption", "Hint", "ShowHint", "Enabled", "Visible", "TabOrder",
      "Items.Strings", "ItemIndex", "Columns", "OnClick", "OnEnter", "OnExit"};
  static const std::set<std::string, std::less<>> kProgress = {
      "Left", "Top", "Width", "Height", "Hint", "ShowHint", "Enabled", "Visible", "TabOrder", "Min", "Max",
      "Position", "Step"};
  static const std::set<std::string, std::less<>> kFileNameEdit = {
      "Left", "Top", "Width", "Height", "Hint", "ShowHint", "Enabled", "Visible", "TabOrder", "ReadOnly",
      "DialogTitle", "MaxLength", "OnClick", "OnDblClick", "OnEnter", "OnExit", "OnKeyDown", "OnKeyUp"};
  static const std::set<std::string, std::less<>> kNone;
  if (cls == "TDialogBox") return kForm;
  if (cls == "TLabel") return kLabel;
  if (cls == "TPanel") return kPanel;
  if (cls == "TEdit") return kEdit;
  if (cls == "TMemo") return kMemo;
  if (cls == "TButton" || cls == "TBitBtn") return kButton;
  if (cls == "TCheckBox") return kCheckBox;
  if (cls == "TComboBox" || cls == "TListBox") return kList;
  if (cls == "TGroupBox" || cls == "TRadioGroup") return kGroup;
  if (cls == "TProgressBar") return kProgress;
  if (cls == "TFileNameEdit") return kFileNameEdit;
  return kNone;
}

// Must start with a letter or '_' and contain only letters, digits and '_'. Word also accepts '.'
// and '-', so a name like a.b parses but is rejected here.
bool IsIdentifier(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Checks one object and then its children depth-first. It stops at the first problem and returns
// its message, or an empty string when the whole subtree passes. names collects every component
// name seen so far across the tree.
std::string CheckObject(const TLfmObject& obj, std::set<std::string>& names) {
  const bool root = obj.Class == "TDialogBox";
  if (!root && !kClasses.count(obj.Class)) return obj.Name + ": class " + obj.Class + " is not offered by the host";
  if (!IsIdentifier(obj.Name)) return "bad component name '" + obj.Name + "'";
  // Names are stored after LowerCase, so two names that differ only in case count as the same
  // component.
  if (!names.insert(LowerCase(obj.Name)).second) return "component named twice: " + obj.Name;
  const auto& allowed = PropertiesOf(obj.Class);
  for (const auto& p : obj.Properties) {
    if (!allowed.count(p.Name)) return obj.Name + ": " + obj.Class + " has no property " + p.Name;
    // Only properties beginning with "On" are events. All other values are accepted once the class
    // is known to have the property.
    if (p.Name.rfind("On", 0) != 0) continue;
    const auto h = std::find_if(std::begin(kHandlers), std::end(kHandlers),
                                [&](const THandler& x) { return x.Name == p.Value; });
    // An event value must be a bare word naming a listed handler. A quoted or list value is
    // rejected even when its text matches a handler.
    if (p.IsString || p.IsList || h == std::end(kHandlers))
      return obj.Name + "." + p.Name + ": " + p.Value + " is not a handler of the host's dialog";
    // For example, ComboBoxChange assigned to OnClick fails here because it serves OnChange.
    if (h->Event != p.Name) return obj.Name + "." + p.Name + ": " + p.Value + " serves " + std::string(h->Event);
    // For example, ComboBoxChange on a TEdit's OnChange fails here with "needs a TComboBox".
    if (!h->SenderClass.empty() && h->SenderClass != obj.Class)
      return obj.Name + "." + p.Name + ": " + p.Value + " needs a " + std::string(h->SenderClass);
  }
  for (const auto& child : obj.Children) {
    if (child.Class == "TDialogBox") return "a form inside " + obj.Name;
    const std::string why = CheckObject(child, names);
    if (!why.empty()) return why;
  }
  return {};
}

}  // namespace

// Returns the first property with exactly this name, or nullptr when there is none.
const TLfmProperty* TLfmObject::Find(std::string_view property) const {
  for (const auto& p : Properties)
    if (p.Name == property) return &p;
  return nullptr;
}

// The handler WriteControl assigns under EventOf(kind). Each pair matches a kHandlers entry, so
// rendered forms pass CheckObject. Kinds with no event get an empty name.
std::string_view ChangeHandlerOf(TControlKind kind) {
  switch (kind) {
    case TControlKind::Button: return "ButtonClick";
    case TControlKind::Edit: return "EditChange";
    case TControlKind::ComboBox: return "ComboBoxChange";
    case TControlKind::CheckBox: return "CheckBoxChange";
    case TControlKind::ListBox: return "ListBoxSelectionChange";
    default: return {};
  }
}

// The root is named and classed exactly as ValidateLfm demands, and it writes only properties from
// kForm. The form is placed at 0,0 because Position centres it on its owner.
std::string RenderLfm(const TKofDialog& dialog) {
  TWriter w;
  w.Begin("DialogBox", "TDialogBox");
  w.Int("Left", 0);
  w.Int("Height", dialog.Height());
  w.Int("Top", 0);
  w.Int("Width", dialog.Width());
  w.Word("BorderStyle", "bsDialog");
  w.Text("Caption", dialog.Caption());
  // The client size is set to the dialog size as well, so control coordinates are measured against
  // the full Width and Height.
  w.Int("ClientHeight", dialog.Height());
  w.Int("ClientWidth", dialog.Width());
  if (!dialog.Hint().empty()) w.Text("Hint", dialog.Hint());
  w.Word("Position", "poOwnerFormCenter");
  // DialogBoxShow requires a TDialogBox sender, which only the root satisfies.
  w.Word("OnShow", "DialogBoxShow");
  // Top-level controls are those with an empty Parent.
  WriteChildren(w, dialog, {});
  w.End();
  return w.Str();
}

// Exactly one root object is allowed. Anything but blanks after its `end` is rejected.
std::optional<TLfmObject> ParseLfm(std::string_view text, std::string& error) {
  TReader reader(text);
  auto root = reader.Object(error);
  // When the reader itself fails, error already holds its message and root is nullopt.
  if (root && !reader.AtEnd()) {
    error = "text after the form's end";
    return std::nullopt;
  }
  return root;
}

// Returns an empty string when the form is acceptable, otherwise the first problem found.
std::string ValidateLfm(const TLfmObject& root) {
  if (root.Name != "DialogBox" || root.Class != "TDialogBox") return "the form must be 'object DialogBox: TDialogBox'";
  // A fresh name set per call, so duplicates are counted only within this form.
  std::set<std::string> names;
  return CheckObject(root, names);
}

// Parse errors are prefixed "unreadable form: ". Other messages come from CheckObject as they are.
std::string ValidateLfm(std::string_view text) {
  std::string error;
  const auto root = ParseLfm(text, error);
  return root ? ValidateLfm(*root) : "unreadable form: " + error;
}

}  // namespace kof
