// Dialogs and menus played in the terminal (console mode). Every answer is read from
// standard input through the console's key reader; what is typed is echoed. A
// question that standard input ends before answering ends the run with status 1: the
// program cannot go on without the answer.
#include "graphics/console_dialog.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "graphics/console.h"
#include "graphics/input.h"
#include "vm/paths.h"
#include "vm/run.h"

namespace {

using clock_t_ = std::chrono::steady_clock;
// read_line ignores printable keys once the answer holds this many characters.
constexpr size_t MAX_ANSWER = 1024;

// How a prompt ended.
enum answer_end { ANSWERED, ESCAPED, TIMED_OUT };

// The time a dialog may still wait: none, or until its time-out.
struct deadline {
  bool set = false;
  clock_t_::time_point at{};
  // A time-out of 0 or less leaves set false, so passed() never fires and the dialog waits until
  // answered.
  explicit deadline(int32_t seconds) {
    if (seconds > 0) set = true, at = clock_t_::now() + std::chrono::seconds(seconds);
  }
  // Caps each key wait at 100 ms so read_key can recheck the deadline; 2.5 s left gives 100, 40 ms
  // left gives 40, and a passed deadline gives 0.
  int left_ms() const {
    if (!set) return 100;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - clock_t_::now()).count();
    return (int)std::max<long long>(0, std::min<long long>(ms, 100));
  }
  bool passed() const { return set && clock_t_::now() >= at; }
};

// Closes the prompt line and the dialog first, so the panel or open line is ended before
// fatal_report stops the run.
[[noreturn]] void input_ended() {
  console_dialog_answered();
  console_dialog_end();
  fatal_report("standard input ended while a dialog waits for an answer");
}

// Reads one key for a prompt; false when the time-out passed first.
bool read_key(const deadline& d, console_key* k) {
  // A false result without ended just means the wait ran out; the loop repeats until the deadline
  // passes, so without a deadline it waits for ever.
  for (;;) {
    bool ended = false;
    if (console_next_key(d.left_ms(), k, &ended)) return true;
    if (ended) input_ended();
    if (d.passed()) return false;
  }
}

// Reads a line after prompt, echoing it. With instant (on a terminal), a first key
// that instant accepts answers at once. *line is what was typed (also after Esc or
// the time-out).
answer_end read_line(const std::string& prompt, const deadline& d, std::string* line,
                     bool (*instant)(int32_t, void*) = nullptr, void* data = nullptr) {
  // The same line buffer is returned on every outcome, so callers can keep partial text typed
  // before Esc or the time-out.
  console_dialog_prompt(prompt);
  line->clear();
  for (;;) {
    console_key k;
    if (!read_key(d, &k)) {
      console_dialog_answered();
      return TIMED_OUT;
    }
    // Menu keys have no meaning inside a prompt and are dropped.
    if (k.menu) continue;
    if (k.code == tk::K_ENTER) break;
    if (k.code == tk::K_ESC) {
      console_dialog_answered();
      return ESCAPED;
    }
    if (k.code == tk::K_BACKSPACE) {
      if (!line->empty()) line->pop_back();
    } else if (!k.control && k.code >= 32 && k.code <= 255 && k.code != 127 && line->size() < MAX_ANSWER) {
      line->push_back((char)k.code);
      // Only the first character can answer at once, and only on a terminal. With buttons [Y]es
      // and [N]o, typing y finishes the line without Enter.
      if (instant && line->size() == 1 && console_input_is_terminal() && instant(k.code, data)) {
        console_dialog_echo(*line);
        break;
      }
    }
    // Echoes after every key, including Backspace, so the console side can redraw just the changed
    // tail.
    console_dialog_echo(*line);
  }
  console_dialog_answered();
  return ANSWERED;
}

std::string trim(const std::string& s) {
  // Trims spaces only; an all-space line gives an empty string.
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

bool same_nocase(const std::string& a, const std::string& b) { return paths::compare_nocase(a, b) == 0; }

// A caption as the user reads it: the '&' marks gone ("&&" is a literal &).
std::string plain(const std::string& caption) {
  std::string out;
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    else if (caption[i] == '&') continue;
    out.push_back(caption[i]);
  }
  return out;
}

// ---------------------------------------------------------------- buttons

struct choice {
  std::string caption;   // without '&'
  char key = 0;          // upper case letter or digit
  std::string shown;     // "[Y]es", or "[1] Yes" when no letter of it is free
};

// The buttons' keys: the marked mnemonic when free, else the first free letter of the
// caption, else the button's number.
std::vector<choice> choices_of(const std::vector<std::string>& captions) {
  // used collects each button's key in order, so a later button never reuses an earlier key.
  std::vector<choice> out;
  std::string used;
  for (size_t j = 0; j < captions.size(); ++j) {
    choice c;
    c.caption = plain(captions[j]);
    const std::string& raw = captions[j];
    size_t amp = raw.find('&');
    auto free_letter = [&](char ch) {
      ch = (char)toupper((unsigned char)ch);
      return isalnum((unsigned char)ch) && used.find(ch) == std::string::npos ? ch : (char)0;
    };
    // A mark followed by a second '&' is a literal ampersand, so it gives no mnemonic.
    if (amp != std::string::npos && amp + 1 < raw.size() && raw[amp + 1] != '&') c.key = free_letter(raw[amp + 1]);
    size_t at = std::string::npos;
    // Maps the marked letter to its position in the plain caption by stripping marks from the text
    // before it. For "Save &As", at = 5, and shown becomes "Save [A]s".
    if (c.key) at = plain(raw.substr(0, amp)).size();
    // With captions "&Yes", "&No" and "Nope", the third button finds N taken and takes O, shown as
    // "N[o]pe".
    for (size_t i = 0; !c.key && i < c.caption.size(); ++i)
      if ((c.key = free_letter(c.caption[i]))) at = i;
    // With no free letter or digit the button's own number is the key; for example the third
    // button gets '3'.
    if (!c.key) {
      c.key = (char)('1' + j);
      c.shown = std::string("[") + c.key + "] " + c.caption;
    } else {
      c.shown = c.caption.substr(0, at) + "[" + c.caption[at] + "]" + c.caption.substr(at + 1);
    }
    used.push_back(c.key);
    out.push_back(c);
  }
  return out;
}

struct button_prompt {
  const std::vector<choice>* choices;
};

// This is read_line's instant test, with the choice vector passed through data; it matches the
// upper-cased key code against every button key.
bool button_key(int32_t code, void* data) {
  auto* cs = static_cast<const std::vector<choice>*>(data);
  for (const choice& c : *cs)
    if (toupper(code) == c.key) return true;
  return false;
}

// The buttons line and its answer: a button's key, caption or number; Enter the
// default (when there is one). Returns the button (1-based), or 0 after Esc or the
// time-out.
// With enter_none, Enter without a default gives -1.
int16_t ask_buttons(std::vector<choice> cs, int32_t default_button, const deadline& d,
                    const std::string& extra = std::string(), bool enter_none = false) {
  std::string line;
  for (const choice& c : cs) line += (line.empty() ? "" : "  ") + c.shown;
  if (default_button >= 1 && default_button <= (int32_t)cs.size())
    line += "  (Enter: " + cs[(size_t)default_button - 1].caption + ")";
  line += extra;
  // An answer that matches no button shows the buttons line again and asks again, until a match,
  // Esc or the time-out.
  for (;;) {
    console_dialog_line(line);
    std::string typed;
    answer_end e = read_line("> ", d, &typed, button_key, &cs);
    if (e != ANSWERED) return 0;
    std::string t = trim(typed);
    // Enter picks a valid default first. Without one, enter_none turns Enter into -1; otherwise
    // the line is asked again.
    if (t.empty() && default_button >= 1 && default_button <= (int32_t)cs.size()) return (int16_t)default_button;
    if (t.empty() && enter_none) return -1;
    for (size_t j = 0; j < cs.size(); ++j) {
      // Accepts a single key letter in either case, the whole caption ignoring case, or the
      // button's 1-based number; "2" picks the second button.
      bool key = t.size() == 1 && toupper((unsigned char)t[0]) == cs[j].key;
      if (key || same_nocase(t, cs[j].caption) || t == std::to_string(j + 1)) return (int16_t)(j + 1);
    }
  }
}

void title_line(const std::string& title) {
  if (!title.empty()) console_dialog_line("-- " + title + " --");
}

// A field: the prompt with the text it holds; Enter keeps it.
answer_end ask_field(const std::string& label, std::string* text, const deadline& d) {
  std::string typed;
  answer_end e = read_line(label + " [" + *text + "]: ", d, &typed);
  if (!typed.empty()) *text = typed;   // also what was typed before Esc or the time-out
  return e;
}

// The 1-based numbers of a line ("2", "1 3 4"); false when a word is not a number
// from 1 to n.
bool numbers_of(const std::string& line, int32_t n, std::vector<int32_t>* out) {
  // Spaces and commas separate words.
  out->clear();
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == ',') {
      ++i;
      continue;
    }
    int64_t v = 0;
    size_t start = i;
    while (i < line.size() && isdigit((unsigned char)line[i]) && v <= n) v = v * 10 + (line[i++] - '0');
    // A word must start with a digit, lie in 1..n and end at a separator or the line's end, so
    // "2a" fails.
    if (i == start || v < 1 || v > n || (i < line.size() && line[i] != ' ' && line[i] != ',')) return false;
    out->push_back((int32_t)v);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- the dialogs

int16_t console_message(const std::string& title, const std::vector<std::string>& lines,
                        const std::vector<std::string>& buttons, int32_t default_button,
                        const std::vector<std::string>& labels, std::vector<std::string>& texts,
                        int16_t* focus_field, int32_t timeout) {
  // One deadline covers all the fields and the buttons together, not each prompt.
  deadline d(timeout);
  console_dialog_begin();
  title_line(title);
  for (const std::string& l : lines) console_dialog_line(l);
  int16_t pressed = 0;
  bool stopped = false;
  for (size_t k = 0; k < texts.size() && !stopped; ++k) {
    std::string label = k < labels.size() ? labels[k] : "Field " + std::to_string(k + 1);
    *focus_field = (int16_t)(k + 1);
    // Esc or the time-out on any field skips the remaining fields and the buttons, and the dialog
    // returns 0.
    stopped = ask_field(label, &texts[k], d) != ANSWERED;
  }
  if (!stopped) pressed = ask_buttons(choices_of(buttons), default_button, d);
  console_dialog_end();
  return pressed;
}

int16_t console_list(const std::string& title, const std::vector<std::string>& lines,
                     const std::vector<std::string>& items, const std::vector<std::string>& buttons,
                     int32_t default_button, int32_t* selection, bool multiple,
                     std::vector<int32_t>* chosen, int32_t timeout) {
  deadline d(timeout);
  console_dialog_begin();
  title_line(title);
  for (const std::string& l : lines) console_dialog_line(l);
  // Multiple mode looks up the 1-based chosen list, while single mode compares against the 0-based
  // selection.
  auto marked = [&](int32_t i) {
    if (multiple) return std::find(chosen->begin(), chosen->end(), i + 1) != chosen->end();
    return i == *selection;
  };
  // Right-aligns the item numbers; with 12 items, item 3 prints as " 3".
  size_t width = std::to_string(items.size()).size();
  for (size_t i = 0; i < items.size(); ++i) {
    std::string n = std::to_string(i + 1);
    console_dialog_line(std::string(marked((int32_t)i) ? "* " : "  ") + std::string(width - n.size(), ' ') + n +
                        " " + items[i]);
  }
  bool stopped = false;
  while (!items.empty()) {
    std::string current;
    if (multiple) {
      for (int32_t n : *chosen) current += (current.empty() ? "" : " ") + std::to_string(n);
    } else if (*selection >= 0 && *selection < (int32_t)items.size()) {
      current = std::to_string(*selection + 1);
    }
    std::string typed;
    answer_end e = read_line(std::string(multiple ? "Numbers" : "Number") + " [" + current + "]: ", d, &typed);
    if (e != ANSWERED) {
      stopped = true;
      break;
    }
    std::vector<int32_t> numbers;
    // Enter on an empty line keeps the current selection unchanged.
    if (trim(typed).empty()) break;
    // An invalid line, or more than one number in single mode, asks again.
    if (!numbers_of(typed, (int32_t)items.size(), &numbers) || numbers.empty() || (!multiple && numbers.size() > 1))
      continue;
    if (multiple) {
      // "3 1 3" becomes chosen {1, 3} with selection 0.
      std::sort(numbers.begin(), numbers.end());
      numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
      *chosen = numbers;
      *selection = numbers[0] - 1;
    } else {
      *selection = numbers[0] - 1;
    }
    break;
  }
  // Without buttons the number ends the dialog, as a double click on the item would.
  int16_t pressed = stopped || buttons.empty() ? 0 : ask_buttons(choices_of(buttons), default_button, d);
  console_dialog_end();
  return pressed;
}

bool console_file(const std::string& title, tk::file_spec& fspec, bool save) {
  deadline none(0);
  // Stays 0 unless a button is chosen below.
  fspec.pressed = 0;
  console_dialog_begin();
  title_line(title.empty() ? (save ? "Save" : "Open") : title);
  std::string filters;
  // Each filter pair is shown as "first (second)", joined by commas.
  for (const auto& f : fspec.filters) filters += (filters.empty() ? "" : ", ") + f.first + " (" + f.second + ")";
  if (!filters.empty()) console_dialog_line(filters);
  std::string name = fspec.name, path;
  for (;;) {
    std::string typed;
    answer_end e = read_line("File name [" + name + "]: ", none, &typed);
    if (e != ANSWERED) {
      console_dialog_end();
      return false;
    }
    // An empty answer keeps the offered name; if that is empty too, the dialog is cancelled.
    std::string given = trim(typed).empty() ? name : trim(typed);
    if (given.empty()) {
      console_dialog_end();
      return false;
    }
    // Relative names are taken inside fspec.dir when one is given. If the resolved path is still
    // relative, the current directory is put in front, so fspec.name ends up absolute.
    if (!fspec.dir.empty() && given[0] != '/') given = fspec.dir + "/" + given;
    paths::resolve_path(given, paths::name_case::keep, &path);
    if (!path.empty() && path[0] != '/') {
      char cwd[PATH_MAX];
      if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
    }
    struct stat st;
    std::string dir, last;
    paths::split_last(path, &dir, &last);
    // Rejects an empty last part or an existing folder. Open then needs the file to exist, and
    // save needs its parent folder to exist. Each rejection prints why and asks again.
    if (last.empty() || (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
      console_dialog_line("Not a file name: " + given);
    } else if (!save && stat(path.c_str(), &st) != 0) {
      console_dialog_line("No such file: " + given);
    } else if (save && !dir.empty() && (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
      console_dialog_line("No such folder: " + dir);
    } else {
      break;
    }
  }
  bool ok = true;
  if (!fspec.buttons.empty()) {
    std::vector<std::string> captions;
    for (const auto& b : fspec.buttons) captions.push_back(b.first);
    std::vector<choice> cs = choices_of(captions);
    // Enter is the dialog's own Open; Esc its Cancel.
    int16_t b = ask_buttons(cs, 0, none, "  (Enter: Open)", true);
    // Esc returns 0 and cancels. Enter gives -1, which keeps ok true with pressed still 0.
    if (b == 0) ok = false;
    if (b >= 1) {
      fspec.pressed = b;
      // A chosen button is recorded; its second flag set to true makes the dialog fail.
      ok = !fspec.buttons[(size_t)b - 1].second;
    }
  }
  // The name is replaced only on success.
  if (ok) fspec.name = path;
  console_dialog_end();
  return ok;
}

bool console_font(std::string* family, int32_t* size, std::string* style) {
  deadline none(0);
  console_dialog_begin();
  title_line("Font");
  std::string f = *family, sz = std::to_string(*size), st = *style;
  // && stops at the first Esc, so a cancelled dialog writes none of the three values.
  bool ok = ask_field("Family", &f, none) == ANSWERED && ask_field("Size", &sz, none) == ANSWERED &&
            ask_field("Style", &st, none) == ANSWERED;
  if (ok) {
    *family = f;
    // A non-number or non-positive size keeps the old value; "abc" gives 0 and *size is left as it
    // was.
    int32_t v = atoi(sz.c_str());
    if (v > 0) *size = v;
    *style = st;
  }
  console_dialog_end();
  return ok;
}

void console_note(const char* text) {
  console_dialog_begin();
  std::string t = text ? text : "";
  // The loop runs while at <= size, so a trailing newline yields a final empty line and an empty
  // text yields one empty line.
  for (size_t at = 0; at <= t.size();) {
    size_t nl = t.find('\n', at);
    if (nl == std::string::npos) nl = t.size();
    console_dialog_line(t.substr(at, nl - at));
    at = nl + 1;
  }
  // A single OK button that is the Enter default, with no time-out; the answer is ignored.
  ask_buttons(choices_of({"OK"}), 1, deadline(0));
  console_dialog_end();
}

// ---------------------------------------------------------------- menus

namespace {

struct menu_line {
  int32_t tag;
  std::string text;   // indented, accelerator aligned
};

// Walks the tree depth first and indents two spaces per level. A disabled parent disables
// everything under it, and submenus show only as unnumbered header lines.
void list_items(const std::vector<tk::menu_item>& items, int depth, bool enabled,
                std::vector<menu_line>* numbered, std::vector<std::string>* shown) {
  for (const tk::menu_item& m : items) {
    if (m.separator) continue;
    std::string text = plain(m.text), accel;
    if (size_t tab = text.find('\t'); tab != std::string::npos) {
      accel = text.substr(tab + 1);
      text.resize(tab);
    }
    std::string indent((size_t)depth * 2, ' ');
    bool on = enabled && m.enabled;
    if (!m.children.empty()) {
      shown->push_back(indent + text + (on ? "" : " (disabled)"));
      list_items(m.children, depth + 1, on, numbered, shown);
      continue;
    }
    std::string mark = m.checked ? "[x] " : "";
    std::string line;
    if (on) {
      // Only enabled leaf items get numbers, in display order, so number k runs numbered[k -
      // 1].tag.
      numbered->push_back({m.tag, ""});
      std::string n = std::to_string(numbered->size());
      // Numbers below 10 get a leading space so they line up with two-digit ones.
      line = indent + std::string(n.size() < 2 ? 1 : 0, ' ') + n + " " + mark + text;
    } else {
      line = indent + "   " + mark + text + " (disabled)";
    }
    // Puts the text after the tab at column 32, or one space after longer lines.
    if (!accel.empty()) line += std::string(line.size() < 32 ? 32 - line.size() : 1, ' ') + accel;
    shown->push_back(line);
  }
}

}  // namespace

void console_menu(tk::win w) {
  std::vector<tk::menu_item> tree = tk::menu_get_tree(w);
  if (tree.empty()) return;
  std::vector<menu_line> numbered;
  std::vector<std::string> shown;
  list_items(tree, 0, true, &numbered, &shown);
  console_dialog_begin();
  console_dialog_line("-- Menu --");
  for (const std::string& l : shown) console_dialog_line(l);
  deadline none(0);
  for (;;) {
    std::string typed;
    // Esc ends the menu without running anything.
    if (read_line("Number (Enter: none): ", none, &typed) != ANSWERED) break;
    std::vector<int32_t> n;
    if (trim(typed).empty()) break;
    // Exactly one number from 1 to the count of numbered items is accepted; anything else asks
    // again.
    if (!numbers_of(typed, (int32_t)numbered.size(), &n) || n.size() != 1) continue;
    // The dialog is closed before menu_invoke runs the item's command.
    console_dialog_end();
    tk::menu_invoke(w, numbered[(size_t)n[0] - 1].tag);
    return;
  }
  console_dialog_end();
}
