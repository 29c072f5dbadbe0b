#include "abaninja/login/page_bounds.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "abaninja/login/open_elements.hpp"
#include "abaninja/login/page_tokens.hpp"
#include "abaninja/login/tag_kinds.hpp"

namespace quillbox::abaninja::login {
namespace {

using namespace shape;
using Counts = OpenElements::Counts;

// A light reading of the page beside Gumbo's: the tokenizer's own rules for tags, comments and
// raw text, and of the tree builder only what opens and closes elements. Where it cannot tell
// what Gumbo does it assumes more open elements, never fewer. It writes the page as it reads it.
class Shaper {
 public:
  explicit Shaper(std::string_view in) : in_(in) { out_.reserve(in.size() + in.size() / 16); }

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
      } else if (next == '!' && !open_.empty() && open_.top().space != Html &&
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
  char at(std::size_t k) const { return k < in_.size() ? in_[k] : '\0'; }
  void copy(std::size_t from, std::size_t to) {
    out_.append(in_.substr(from, to - from));
    i_ = to;
    in_text_ = false;
  }

  // Text Gumbo might read as markup where this reading sees none: no "<" in it can open a tag.
  // End tags stay, so that raw text Gumbo is in still ends where it ends.
  void skipped(std::size_t from, std::size_t opener, std::size_t close_at, std::size_t closer, bool script = false) {
    const std::size_t body = from + opener;
    const std::size_t end = close_at == std::string_view::npos ? in_.size() : close_at;
    out_.append(in_.substr(from, opener));
    for (std::size_t k = body; k < end; ++k) {
      // In a script "<script" opens no element but changes where the script ends.
      if (in_[k] == '<' && alpha(at(k + 1)) && !(script && name_at(in_, k + 1, "script")))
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

  void pop() { pop_through(open_.size() - 1); }
  void pop_through(std::size_t pos) {
    if (open_.size() > pos) closed_ = true;
    open_.pop_through(pos);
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
      out_ += "</" + names_.name(n) + ">";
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
    const std::uint32_t f = names_.flags(n);
    if (f & kNoPush) return;
    if (n == form_) {
      form_pointer_ = false;
      auto pos = open_.nearest(n);
      if (pos && !open_.crosses(*pos, &Counts::scope)) open_.remove(*pos);
      return;
    }
    auto pos = open_.nearest(n);
    if (!pos) return;
    // Inside a select Gumbo ends only the select and its options, and table parts end the
    // select when it is in a table.
    if (auto select = open_.open_select(); select && *select > *pos) {
      if (!(f & kTablePart) || !open_.in_table(*select)) return;
      pop_through(*select);
    }
    bool blocked;
    if (open_[*pos].space != Html && !open_.crosses(*pos, &Counts::html))
      blocked = false;  // in SVG and MathML an end tag ends the nearest element of its name
    else if (n == p_)
      blocked = open_.crosses(*pos, &Counts::button);
    else if (n == li_)
      blocked = open_.crosses(*pos, &Counts::list);
    else if (f & kTablePart)
      blocked = open_.crosses(*pos, &Counts::table);
    else if (f & kSpecial)
      blocked = open_.crosses(*pos, &Counts::scope);
    else
      blocked = open_.crosses(*pos, &Counts::special);
    if (!blocked) pop_through(*pos);
  }

  void end_tag() {
    const Tag t = read_tag(in_, i_ + 2);
    if (t.end == 0) return copy(i_, in_.size());
    const int n = names_.id(t.name);
    auto& ghosts = ghosts_of(n);
    auto real = open_.nearest(n);
    if (!ghosts.empty() && (!real || open_[*real].seq < ghosts.back())) {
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
    if (names_.flags(n) & kFormatting) forget_formatting(n);
    close(n);
  }

  std::vector<std::uint64_t>& ghosts_of(int n) {
    const auto k = static_cast<std::size_t>(n);
    if (k >= ghosts_.size()) ghosts_.resize(k + 1);
    return ghosts_[k];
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
    if (open_.open_select()) {
      const std::string& tag = names_.name(n);
      return tag != "option" && tag != "optgroup" && tag != "script" && tag != "template";
    }
    if (!(f & kTablePart) || n == table_) return false;
    return !open_.nearest(table_) && !open_.nearest(template_);
  }

  void implied_ends(int n, std::uint32_t f) {
    // A select ends at the controls that cannot be inside it, and at table parts when it is in
    // a table.
    ended_select_ = false;
    if (auto select = open_.open_select()) {
      const auto table = open_.in_table(*select);
      const std::string& tag = names_.name(n);
      if (n == select_ || tag == "input" || tag == "keygen" || tag == "textarea" || ((f & kTablePart) && table)) {
        pop_through(*select);
        ended_select_ = n == select_;
      }
    }
    if (n == li_ && open_.top_is({li_})) pop();
    if ((n == dd_ || n == dt_) && open_.top_is({dd_, dt_})) pop();
    if ((f & kHeading) && open_.top_has(kHeading)) pop();
    if (n == option_ || names_.name(n) == "optgroup")
      if (open_.top_is({option_})) pop();
    // Table parts close what is open in the table down to where they belong: a cell goes into
    // the row, a row into the section, a section or caption into the table. A new table
    // inside a cell closes nothing; nor does a part inside a template in the table.
    const auto table = open_.nearest(table_);
    const auto tmpl = open_.nearest(template_);
    if ((f & kTablePart) && n != table_ && table && (!tmpl || *tmpl < *table)) {
      std::size_t keep = *table;
      auto closer = [&](int part) {
        if (auto at = open_.nearest(part); at && *at > keep) keep = *at;
      };
      if (n == td_ || n == th_) closer(tr_);
      if (n == td_ || n == th_ || n == tr_) {
        closer(names_.id("tbody"));
        closer(names_.id("thead"));
        closer(names_.id("tfoot"));
      }
      pop_through(keep + 1);
    }
    if (f & kClosesP) {
      auto pos = open_.nearest(p_);
      if (pos && !open_.crosses(*pos, &Counts::button)) pop_through(*pos);
    }
  }

  void start_tag() {
    const std::size_t from = i_;
    const Tag t = read_tag(in_, i_ + 1);
    if (t.end == 0) return copy(from, in_.size());
    const int n = names_.id(t.name);
    const std::uint32_t f = names_.flags(n);
    if (open_.in_foreign() && breaks_out(t, f)) {
      while (open_.in_foreign()) pop();
    }
    if (f & kNoPush) return write_tag(t, from);
    const bool foreign = open_.in_foreign() || (f & kForeign);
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
    const bool deep = open_.size() + (table_frame ? 3 : 0) >= kMaxOpenElements;
    if (n == form_) {
      if (form_pointer_ && !open_.templates_open()) return write_tag(t, from);  // Gumbo ignores it
      if (!deep || !open_.templates_open()) {
        if (!open_.templates_open()) form_pointer_ = true;
        write_tag(t, from);
        return open_.push(n);
      }
    } else if ((f & kRawText) && raw_text_here(n)) {
      write_tag(t, from);
      open_.push(n);
      return raw_text(t.name);
    } else if (!deep && !((f & kFormatting) && formatting_.size() >= kMaxOpenFormatting)) {
      write_tag(t, from);
      open_.push(n);
      if (f & kFormatting) formatting_.push_back(n);
      return;
    }
    ghosts_of(n).push_back(open_.stamp());  // left out, with its end tag
    i_ = t.end;
  }

  // Gumbo reads these elements' text as text only in HTML content: not in SVG or MathML, not
  // inside a select (but for scripts), where it ignores them.
  bool raw_text_here(int n) const {
    if (open_.in_foreign()) return false;
    return n == script_ || !open_.open_select();
  }

  // Up to the end tag Gumbo ends it at: "</name" and a blank, "/" or ">"; plaintext never ends.
  void raw_text(const std::string& name) {
    if (name == "plaintext") return skipped(i_, 0, std::string_view::npos, 0);
    if (name == "script") return skipped(i_, 0, script_end(in_, i_), 0, true);
    for (std::size_t k = in_.find("</", i_); k != std::string_view::npos; k = in_.find("</", k + 1))
      if (name_at(in_, k + 2, name)) return skipped(i_, 0, k, 0);
    skipped(i_, 0, std::string_view::npos, 0);
  }

  std::string_view in_;
  std::size_t i_ = 0;
  std::string out_;
  bool in_text_ = false;

  TagNames names_;
  OpenElements open_{names_};
  const int p_ = names_.id("p"), li_ = names_.id("li"), dd_ = names_.id("dd"), dt_ = names_.id("dt"),
            form_ = names_.id("form"), option_ = names_.id("option"), td_ = names_.id("td"), th_ = names_.id("th"),
            tr_ = names_.id("tr"), template_ = names_.id("template"), select_ = names_.id("select"),
            table_ = names_.id("table"), script_ = names_.id("script");

  std::vector<std::vector<std::uint64_t>> ghosts_;  // per name: elements left out and not yet ended
  bool form_pointer_ = false;
  bool ended_select_ = false;  // the start tag at hand ended a select

  std::vector<int> formatting_;  // opened and not yet ended, oldest first
  std::size_t reopened_ = 0;
  bool closed_ = false;
};

}  // namespace

std::string bound_page_shape(std::string_view html) { return Shaper(html).run(); }

}  // namespace quillbox::abaninja::login
