#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "abaninja/login/tag_kinds.hpp"

// The tree builder's stack of open elements as the page shape bound models it: which names are
// open where, and which scopes an end tag would have to cross to reach one.
namespace quillbox::abaninja::login::shape {

enum Space : std::uint8_t { Html, Svg, MathMl };

class OpenElements {
 public:
  struct Open {
    int name;
    std::uint64_t seq;
    Space space;
  };
  // Entries at or below a position of the stack that end a scope or are special.
  struct Counts {
    std::uint32_t scope = 0, special = 0, button = 0, list = 0, table = 0, html = 0;
  };

  explicit OpenElements(TagNames& names);

  std::size_t size() const { return stack_.size(); }
  bool empty() const { return stack_.empty(); }
  const Open& operator[](std::size_t pos) const { return stack_[pos]; }
  const Open& top() const { return stack_.back(); }

  // A fresh mark of order, shared by the elements opened and the ones left out.
  std::uint64_t stamp() { return ++seq_; }

  void push(int n);
  void pop();
  void pop_through(std::size_t pos);
  // </form> takes the form off the stack and leaves what is open inside it.
  void remove(std::size_t pos);

  std::optional<std::size_t> nearest(int n) const;
  // Whether the stack above pos holds an entry of the kind `field` counts.
  template <class Field>
  bool crosses(std::size_t pos, Field field) const {
    return counts_.back().*field != counts_[pos].*field;
  }
  bool top_is(std::initializer_list<int> names) const;
  bool top_has(std::uint32_t f) const { return !stack_.empty() && (names_.flags(stack_.back().name) & f); }
  // Whether a new element would be an SVG or MathML one.
  bool in_foreign() const;
  Space space_of(int n) const;
  bool templates_open() const { return templates_ > 0; }

  // A select whose rules Gumbo follows: an HTML one with no template opened inside it.
  std::optional<std::size_t> open_select() const;
  // Whether a select is in a table's part of the stack (no template between them).
  bool in_table(std::size_t select) const;

 private:
  TagNames& names_;
  int template_, select_, table_;
  std::vector<Open> stack_;
  std::vector<Counts> counts_;
  std::vector<std::vector<std::uint32_t>> at_;  // per name: its places on the stack
  std::uint64_t seq_ = 0;
  std::uint32_t templates_ = 0;
};

}  // namespace quillbox::abaninja::login::shape
