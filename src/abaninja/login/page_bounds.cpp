#include "abaninja/login/page_bounds.hpp"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillbox::abaninja::login {
namespace {

// A light reading of the page beside Gumbo's: the tokenizer's own rules for tags, comments and
// raw text, and of the tree builder only what opens and closes elements. Where it cannot tell
// what Gumbo does it assumes more open elements, never fewer.
enum : std::uint32_t {
  kVoid = 1u << 0,
  kSpecial = 1u << 1,
  kScope = 1u << 2,  // ends the default scope
  kFormatting = 1u << 3,
  kRawText = 1u << 4,
  kClosesP = 1u << 5,
  kNoPush = 1u << 6,   // html, head, body: merged into the ones already open
  kForeign = 1u << 7,  // svg, math
  kTablePart = 1u << 8,
  kTableScope = 1u << 9,  // ends the table scope
  kButton = 1u << 10,     // ends the button scope too
  kList = 1u << 11,       // ends the list item scope too
  kHeading = 1u << 12,
  kClosesFormatting = 1u << 13,  // start tags after which Gumbo may have closed formatting elements
  kSvgIntegration = 1u << 14,    // HTML read again inside SVG
  kMathIntegration = 1u << 16,   // and inside MathML
  kBreakout = 1u << 15,          // leaves SVG or MathML
};

const std::unordered_map<std::string_view, std::uint32_t>& known() {
  static const auto table = [] {
    std::unordered_map<std::string_view, std::uint32_t> t;
    auto add = [&](std::string_view names, std::uint32_t flags) {
      while (!names.empty()) {
        const auto blank = names.find(' ');
        t[names.substr(0, blank)] |= flags;
        names = blank == std::string_view::npos ? std::string_view{} : names.substr(blank + 1);
      }
    };
    add("area base basefont bgsound br col embed frame hr img image input keygen link meta param source track wbr",
        kVoid);
    add("address applet area article aside base basefont bgsound blockquote body br button caption center col "
        "colgroup dd details dir div dl dt embed fieldset figcaption figure footer form frame frameset h1 h2 h3 h4 h5 "
        "h6 head header hgroup hr html iframe img input keygen li link listing main marquee menu meta nav noembed "
        "noframes noscript object ol p param plaintext pre script search section select source style summary table "
        "tbody td template textarea tfoot th thead title tr track ul wbr xmp mi mo mn ms mtext annotation-xml "
        "foreignobject desc",
        kSpecial);
    add("applet caption html table td th marquee object template mi mo mn ms mtext annotation-xml foreignobject desc "
        "title",
        kScope);
    add("a b big code em font i nobr s small strike strong tt u", kFormatting);
    add("script style xmp iframe noembed noframes textarea title plaintext", kRawText);
    // <table> closes a <p> only in documents with a doctype; keeping the <p> open counts more.
    add("address article aside blockquote center details dialog dir div dl fieldset figcaption figure footer header "
        "hgroup main menu nav ol p search section summary ul h1 h2 h3 h4 h5 h6 pre listing form plaintext hr xmp li dd "
        "dt",
        kClosesP | kClosesFormatting);
    add("html head body", kNoPush);
    add("svg math", kForeign);
    add("foreignobject desc title", kSvgIntegration);
    add("mi mo mn ms mtext", kMathIntegration);
    add("b big blockquote body br center code dd div dl dt em embed h1 h2 h3 h4 h5 h6 head hr i img li listing menu "
        "meta nobr ol p pre ruby s small span strong strike sub sup table tt u ul var",
        kBreakout);
    add("table tbody thead tfoot tr td th caption colgroup col", kTablePart);
    add("html table template", kTableScope);
    add("button", kButton);
    add("ol ul", kList);
    add("h1 h2 h3 h4 h5 h6", kHeading);
    add("table select button option optgroup caption col colgroup tbody td tfoot th thead tr input keygen textarea "
        "frameset rb rp rt rtc",
        kClosesFormatting);
    return t;
  }();
  return table;
}

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct Attribute {
  std::string name;  // lower case
  std::string_view text;
};

struct Tag {
  std::string name;  // lower case
  std::string_view name_text;
  std::vector<Attribute> attributes;
  bool self_closing = false;
  std::size_t end = 0;  // one past ">"; 0: the page ends inside the tag
};

class Shaper {
 public:
  explicit Shaper(std::string_view in) : in_(in) {
    out_.reserve(in.size() + in.size() / 16);
    for (const auto& [name, flags] : known()) (void)id(std::string(name));
    p_ = id("p");
    li_ = id("li");
    dd_ = id("dd");
    dt_ = id("dt");
    form_ = id("form");
    option_ = id("option");
    td_ = id("td");
    th_ = id("th");
    tr_ = id("tr");
    template_ = id("template");
    select_ = id("select");
    table_ = id("table");
    script_ = id("script");
  }

  std::string run() {
    while (i_ < in_.size()) {
      if (in_[i_] != '<') {
        text(in_.find('<', i_));
        continue;
      }
      const char next = at(i_ + 1);
      if (alpha(next)) {
        start_tag();
      } else if (next == '/' && alpha(at(i_ + 2))) {
        end_tag();
      } else if (next == '/' && at(i_ + 2) == '>') {
        copy(i_, i_ + 3);  // "</>" is dropped by the tokenizer
      } else if (next == '!' && in_.substr(i_).starts_with("<!--")) {
        comment();
      } else if (next == '!' && !stack_.empty() && stack_.back().space != Html &&
                 in_.substr(i_).starts_with("<![CDATA[")) {
        skipped(i_, 9, in_.find("]]>", i_ + 9), 3);
      } else if (next == '!' || next == '?' || next == '/') {
        skipped(i_, next == '?' ? 1 : 2, in_.find('>', i_ + 2), 1);  // bogus comment, doctype
      } else {
        text(i_ + 1);
      }
    }
    return std::move(out_);
  }

 private:
  enum Space : std::uint8_t { Html, Svg, MathMl };
  struct Open {
    int name;
    std::uint64_t seq;
    Space space;
  };
  // Entries at or below a position of the stack that end a scope or are special.
  struct Counts {
    std::uint32_t scope = 0, special = 0, button = 0, list = 0, table = 0, html = 0;
  };

  char at(std::size_t k) const { return k < in_.size() ? in_[k] : '\0'; }
  void copy(std::size_t from, std::size_t to) {
    out_.append(in_.substr(from, to - from));
    i_ = to;
    in_text_ = false;
  }

  int id(const std::string& name) {
    auto [it, fresh] = ids_.try_emplace(name, static_cast<int>(names_.size()));
    if (fresh) {
      auto k = known().find(name);
      names_.push_back(name);
      flags_.push_back(k == known().end() ? 0 : k->second);
      at_.emplace_back();
      ghosts_.emplace_back();
    }
    return it->second;
  }
  std::uint32_t flags(int n) const { return flags_[static_cast<std::size_t>(n)]; }

  // Text Gumbo might read as markup where this reading sees none: no "<" in it can open a tag.
  // End tags stay, so that raw text Gumbo is in still ends where it ends.
  void skipped(std::size_t from, std::size_t opener, std::size_t close_at, std::size_t closer, bool script = false) {
    const std::size_t body = from + opener;
    const std::size_t end = close_at == std::string_view::npos ? in_.size() : close_at;
    out_.append(in_.substr(from, opener));
    for (std::size_t k = body; k < end; ++k) {
      // In a script "<script" opens no element but changes where the script ends.
      if (in_[k] == '<' && alpha(at(k + 1)) && !(script && name_at(k + 1, "script")))
        out_ += "&lt;";
      else
        out_ += in_[k];
    }
    const std::size_t stop = close_at == std::string_view::npos ? in_.size() : close_at + closer;
    out_.append(in_.substr(end, stop - end));
    i_ = stop;
    in_text_ = false;
  }

  void comment() {
    const std::size_t body = i_ + 4;
    if (at(body) == '>') return copy(i_, body + 1);
    if (at(body) == '-' && at(body + 1) == '>') return copy(i_, body + 2);
    for (std::size_t k = body; k + 2 < in_.size(); ++k) {
      if (in_[k] != '-' || in_[k + 1] != '-') continue;
      if (in_[k + 2] == '>') return skipped(i_, 4, k, 3);
      if (in_[k + 2] == '!' && at(k + 3) == '>') return skipped(i_, 4, k, 4);
    }
    skipped(i_, 4, std::string_view::npos, 0);
  }

  void text(std::size_t to) {
    if (to == std::string_view::npos) to = in_.size();
    if (!in_text_) reopen_point();
    out_.append(in_.substr(i_, to - i_));
    i_ = to;
    in_text_ = true;
  }

  Tag read_tag(std::size_t name_at) const {
    Tag t;
    std::size_t k = name_at;
    while (k < in_.size() && !space(in_[k]) && in_[k] != '/' && in_[k] != '>') t.name += lower(in_[k++]);
    t.name_text = in_.substr(name_at, k - name_at);
    while (k < in_.size()) {
      const char c = in_[k];
      if (space(c)) {
        ++k;
      } else if (c == '/') {
        t.self_closing = at(k + 1) == '>';
        ++k;
      } else if (c == '>') {
        t.end = k + 1;
        return t;
      } else {
        const std::size_t start = k;
        Attribute a;
        a.name += lower(in_[k++]);  // a leading "=" belongs to the name
        while (k < in_.size() && !space(in_[k]) && in_[k] != '/' && in_[k] != '>' && in_[k] != '=')
          a.name += lower(in_[k++]);
        std::size_t after = k;
        while (after < in_.size() && space(in_[after])) ++after;
        if (at(after) == '=') {
          k = after + 1;
          while (k < in_.size() && space(in_[k])) ++k;
          if (at(k) == '"' || at(k) == '\'') {
            const auto close = in_.find(in_[k], k + 1);
            if (close == std::string_view::npos) return t;
            k = close + 1;
          } else {
            while (k < in_.size() && !space(in_[k]) && in_[k] != '>') ++k;
          }
        }
        a.text = in_.substr(start, k - start);
        t.attributes.push_back(std::move(a));
        t.self_closing = false;
      }
    }
    return t;  // the page ends inside the tag: the tokenizer drops it
  }

  void write_tag(const Tag& t, std::size_t from) {
    if (t.attributes.size() <= kMaxAttributes) return copy(from, t.end);
    out_ += '<';
    out_.append(t.name_text);
    std::vector<std::string_view> kept_names;
    for (std::size_t k = 0; k < t.attributes.size(); ++k) {
      const Attribute& a = t.attributes[k];
      const bool read_by_us = a.name == "action" || a.name == "id" || a.name == "type";
      bool first = true;
      for (auto n : kept_names) first = first && n != a.name;
      if (k >= kMaxAttributes && !(read_by_us && first)) continue;
      if (read_by_us) kept_names.push_back(a.name);
      out_ += ' ';
      out_.append(a.text);
    }
    out_ += t.self_closing ? "/>" : ">";
    i_ = t.end;
    in_text_ = false;
  }

  // Stack of open elements.
  std::optional<std::size_t> nearest(int n) const {
    const auto& v = at_[static_cast<std::size_t>(n)];
    if (v.empty()) return std::nullopt;
    return v.back();
  }
  template <class Field>
  bool crosses(std::size_t pos, Field field) const {
    return counts_.back().*field != counts_[pos].*field;
  }
  void push(int n) {
    const Space space = space_of(n);
    std::uint32_t f = flags(n);
    // In SVG and MathML only the integration points end scopes.
    if (space == Svg) f = (f & kSvgIntegration) ? kSpecial | kScope : 0;
    if (space == MathMl) f = (f & kMathIntegration) ? kSpecial | kScope : 0;
    Counts c = counts_.empty() ? Counts{} : counts_.back();
    c.scope += (f & kScope) ? 1 : 0;
    c.special += (f & kSpecial) ? 1 : 0;
    c.button += (f & (kScope | kButton)) ? 1 : 0;
    c.list += (f & (kScope | kList)) ? 1 : 0;
    c.table += (f & kTableScope) ? 1 : 0;
    c.html += space == Html ? 1 : 0;
    at_[static_cast<std::size_t>(n)].push_back(static_cast<std::uint32_t>(stack_.size()));
    stack_.push_back({n, ++seq_, space});
    counts_.push_back(c);
    if (n == template_) ++templates_;
  }
  void pop() {
    const int n = stack_.back().name;
    at_[static_cast<std::size_t>(n)].pop_back();
    if (n == template_) --templates_;
    stack_.pop_back();
    counts_.pop_back();
    closed_ = true;
  }
  void pop_through(std::size_t pos) {
    while (stack_.size() > pos) pop();
  }
  // </form> takes the form off the stack and leaves what is open inside it.
  void remove(std::size_t pos) {
    std::vector<int> above;
    for (std::size_t k = pos + 1; k < stack_.size(); ++k) above.push_back(stack_[k].name);
    pop_through(pos);
    for (int n : above) push(n);
  }
  bool top_is(std::initializer_list<int> names) const {
    if (stack_.empty()) return false;
    for (int n : names)
      if (stack_.back().name == n) return true;
    return false;
  }
  bool top_has(std::uint32_t f) const { return !stack_.empty() && (flags(stack_.back().name) & f); }
  // Whether a new element would be an SVG or MathML one.
  bool in_foreign() const {
    if (stack_.empty()) return false;
    const Space top = stack_.back().space;
    return top == Svg ? !top_has(kSvgIntegration) : top == MathMl && !top_has(kMathIntegration);
  }
  Space space_of(int n) const {
    if (in_foreign()) return stack_.back().space;
    const std::string& name = names_[static_cast<std::size_t>(n)];
    return name == "svg" ? Svg : name == "math" ? MathMl : Html;
  }

  // Where Gumbo reopens formatting elements that something closed since: it does so only for
  // ones that are on its list, and only after a tag that may have closed them.
  void reopen_point() {
    if (!closed_) return;
    closed_ = false;
    if (formatting_.empty()) return;
    if (reopened_ + formatting_.size() <= kMaxReopenedFormatting) {
      reopened_ += formatting_.size();
      return;
    }
    while (!formatting_.empty()) {
      const int n = formatting_.back();
      formatting_.pop_back();
      out_ += "</" + names_[static_cast<std::size_t>(n)] + ">";
      close(n);
    }
    closed_ = false;
  }
  void forget_formatting(int n) {
    for (std::size_t k = formatting_.size(); k > 0; --k) {
      if (formatting_[k - 1] == n) {
        formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(k - 1));
        return;
      }
    }
  }

  // What an end tag does to the stack, by the kind of element it names.
  void close(int n) {
    closed_ = true;
    const std::uint32_t f = flags(n);
    if (f & kNoPush) return;
    if (n == form_) {
      form_pointer_ = false;
      auto pos = nearest(n);
      if (pos && !crosses(*pos, &Counts::scope)) remove(*pos);
      return;
    }
    auto pos = nearest(n);
    if (!pos) return;
    // Inside a select Gumbo ends only the select and its options, and table parts end the
    // select when it is in a table.
    if (auto select = open_select(); select && *select > *pos) {
      if (!(f & kTablePart) || !in_table(*select)) return;
      pop_through(*select);
    }
    bool blocked;
    if (stack_[*pos].space != Html && !crosses(*pos, &Counts::html))
      blocked = false;  // in SVG and MathML an end tag ends the nearest element of its name
    else if (n == p_)
      blocked = crosses(*pos, &Counts::button);
    else if (n == li_)
      blocked = crosses(*pos, &Counts::list);
    else if (f & kTablePart)
      blocked = crosses(*pos, &Counts::table);
    else if (f & kSpecial)
      blocked = crosses(*pos, &Counts::scope);
    else
      blocked = crosses(*pos, &Counts::special);
    if (!blocked) pop_through(*pos);
  }

  void end_tag() {
    const Tag t = read_tag(i_ + 2);
    if (t.end == 0) return copy(i_, in_.size());
    const int n = id(t.name);
    auto& ghosts = ghosts_[static_cast<std::size_t>(n)];
    auto real = nearest(n);
    if (!ghosts.empty() && (!real || stack_[*real].seq < ghosts.back())) {
      ghosts.pop_back();  // the end of an element left out
      i_ = t.end;
      in_text_ = false;
      return;
    }
    // An end tag's attributes mean nothing, but Gumbo would still compare them.
    out_ += "</";
    out_.append(t.name_text);
    out_ += '>';
    i_ = t.end;
    in_text_ = false;
    if (flags(n) & kFormatting) forget_formatting(n);
    close(n);
  }

  static bool breaks_out(const Tag& t, std::uint32_t f) {
    if (t.name != "font") return f & kBreakout;
    for (const auto& a : t.attributes)
      if (a.name == "color" || a.name == "face" || a.name == "size") return true;
    return false;
  }

  // Start tags Gumbo drops: table parts outside a table or template, a select in a select
  // (which only ends the open one).
  bool ignored_in_body(int n, std::uint32_t f) {
    if (n == select_) return ended_select_;
    if (open_select()) {
      const std::string& tag = names_[static_cast<std::size_t>(n)];
      return tag != "option" && tag != "optgroup" && tag != "script" && tag != "template";
    }
    if (!(f & kTablePart) || n == table_) return false;
    return !nearest(table_) && !nearest(template_);
  }

  // A select whose rules Gumbo follows: an HTML one with no template opened inside it.
  std::optional<std::size_t> open_select() const {
    auto select = nearest(select_);
    if (!select || stack_[*select].space != Html) return std::nullopt;
    if (auto tmpl = nearest(template_); tmpl && *tmpl > *select) return std::nullopt;
    return select;
  }

  // Whether a select is in a table's part of the stack (no template between them).
  bool in_table(std::size_t select) const {
    const auto table = nearest(table_);
    if (!table || *table > select) return false;
    const auto tmpl = nearest(template_);
    return !tmpl || *tmpl < *table || *tmpl > select;
  }

  void implied_ends(int n, std::uint32_t f) {
    // A select ends at the controls that cannot be inside it, and at table parts when it is in
    // a table.
    ended_select_ = false;
    if (auto select = open_select()) {
      const auto table = in_table(*select);
      const std::string& tag = names_[static_cast<std::size_t>(n)];
      if (n == select_ || tag == "input" || tag == "keygen" || tag == "textarea" || ((f & kTablePart) && table)) {
        pop_through(*select);
        ended_select_ = n == select_;
      }
    }
    if (n == li_ && top_is({li_})) pop();
    if ((n == dd_ || n == dt_) && top_is({dd_, dt_})) pop();
    if ((f & kHeading) && top_has(kHeading)) pop();
    if (n == option_ || names_[static_cast<std::size_t>(n)] == "optgroup")
      if (top_is({option_})) pop();
    // Table parts close what is open in the table down to where they belong: a cell goes into
    // the row, a row into the section, a section or caption into the table. A new table
    // inside a cell closes nothing; nor does a part inside a template in the table.
    const auto table = nearest(table_);
    const auto tmpl = nearest(template_);
    if ((f & kTablePart) && n != table_ && table && (!tmpl || *tmpl < *table)) {
      std::size_t keep = *table;
      auto closer = [&](int part) {
        if (auto at = nearest(part); at && *at > keep) keep = *at;
      };
      if (n == td_ || n == th_) closer(tr_);
      if (n == td_ || n == th_ || n == tr_) {
        closer(id("tbody"));
        closer(id("thead"));
        closer(id("tfoot"));
      }
      pop_through(keep + 1);
    }
    if (f & kClosesP) {
      auto pos = nearest(p_);
      if (pos && !crosses(*pos, &Counts::button)) pop_through(*pos);
    }
  }

  void start_tag() {
    const std::size_t from = i_;
    const Tag t = read_tag(i_ + 1);
    if (t.end == 0) return copy(from, in_.size());
    const int n = id(t.name);
    const std::uint32_t f = flags(n);
    if (in_foreign() && breaks_out(t, f)) {
      while (in_foreign()) pop();
    }
    if (f & kNoPush) return write_tag(t, from);
    const bool foreign = in_foreign() || (f & kForeign);
    if (!foreign) implied_ends(n, f);
    if ((f & kFormatting) && (t.name == "a" || t.name == "nobr")) {
      for (int open : formatting_)
        if (open == n) {
          forget_formatting(n);
          close(n);
          break;
        }
    }
    if (f & kClosesFormatting) closed_ = true;

    reopen_point();

    if (f & kVoid) return write_tag(t, from);
    if (!foreign && ignored_in_body(n, f)) return write_tag(t, from);
    // A table, section or row is kept only with room for its cells below it: one left open
    // without them would take the rest of the page into table rules.
    const bool table_frame = (f & kTablePart) && n != td_ && n != th_;
    const bool deep = stack_.size() + (table_frame ? 3 : 0) >= kMaxOpenElements;
    if (n == form_) {
      if (form_pointer_ && templates_ == 0) return write_tag(t, from);  // Gumbo ignores it
      if (!deep || templates_ == 0) {
        if (templates_ == 0) form_pointer_ = true;
        write_tag(t, from);
        return push(n);
      }
    } else if ((f & kRawText) && raw_text_here(n)) {
      write_tag(t, from);
      push(n);
      return raw_text(t.name);
    } else if (!deep && !((f & kFormatting) && formatting_.size() >= kMaxOpenFormatting)) {
      write_tag(t, from);
      push(n);
      if (f & kFormatting) formatting_.push_back(n);
      return;
    }
    ghosts_[static_cast<std::size_t>(n)].push_back(++seq_);  // left out, with its end tag
    i_ = t.end;
  }

  // Gumbo reads these elements' text as text only in HTML content: not in SVG or MathML, not
  // inside a select (but for scripts), where it ignores them.
  bool raw_text_here(int n) const {
    if (in_foreign()) return false;
    return n == script_ || !open_select();
  }

  // Up to the end tag Gumbo ends it at: "</name" and a blank, "/" or ">"; plaintext never ends.
  void raw_text(const std::string& name) {
    if (name == "plaintext") return skipped(i_, 0, std::string_view::npos, 0);
    if (name == "script") return skipped(i_, 0, script_end(), 0, true);
    for (std::size_t k = in_.find("</", i_); k != std::string_view::npos; k = in_.find("</", k + 1))
      if (name_at(k + 2, name)) return skipped(i_, 0, k, 0);
    skipped(i_, 0, std::string_view::npos, 0);
  }

  // "name" at k, case aside, followed by a blank, "/" or ">".
  bool name_at(std::size_t k, std::string_view name) const {
    if (k + name.size() > in_.size()) return false;
    for (std::size_t c = 0; c < name.size(); ++c)
      if (lower(in_[k + c]) != name[c]) return false;
    const char after = at(k + name.size());
    return space(after) || after == '/' || after == '>';
  }

  // A script ends at "</script", except inside "<!--" ... "-->" after a "<script" there.
  std::size_t script_end() const {
    enum { Plain, Escaped, DoubleEscaped } state = Plain;
    for (std::size_t k = i_; k < in_.size(); ++k) {
      const char c = in_[k];
      if (c == '>' && state != Plain && k >= 2 && in_[k - 1] == '-' && in_[k - 2] == '-') {
        state = Plain;
      } else if (c != '<') {
        continue;
      } else if (state == Plain && in_.substr(k).starts_with("<!--")) {
        state = Escaped;
        k += 3;
      } else if (at(k + 1) == '/' && name_at(k + 2, "script")) {
        if (state != DoubleEscaped) return k;
        state = Escaped;
      } else if (state == Escaped && name_at(k + 1, "script")) {
        state = DoubleEscaped;
      }
    }
    return std::string_view::npos;
  }

  std::string_view in_;
  std::size_t i_ = 0;
  std::string out_;
  bool in_text_ = false;

  std::unordered_map<std::string, int> ids_;
  std::vector<std::string> names_;
  std::vector<std::uint32_t> flags_;
  int p_, li_, dd_, dt_, form_, option_, td_, th_, tr_, template_, select_, table_, script_;

  std::vector<Open> stack_;
  std::vector<Counts> counts_;
  std::vector<std::vector<std::uint32_t>> at_;      // per name: its places on the stack
  std::vector<std::vector<std::uint64_t>> ghosts_;  // per name: elements left out and not yet ended
  std::uint64_t seq_ = 0;
  std::uint32_t templates_ = 0;
  bool form_pointer_ = false;
  bool ended_select_ = false;  // the start tag at hand ended a select

  std::vector<int> formatting_;  // opened and not yet ended, oldest first
  std::size_t reopened_ = 0;
  bool closed_ = false;
};

}  // namespace

std::string bound_page_shape(std::string_view html) { return Shaper(html).run(); }

}  // namespace quillbox::abaninja::login
