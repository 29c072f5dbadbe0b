#include "abaninja/login/open_elements.hpp"

namespace quillbox::abaninja::login::shape {

OpenElements::OpenElements(TagNames& names)
    : names_(names), template_(names.id("template")), select_(names.id("select")), table_(names.id("table")) {}

void OpenElements::push(int n) {
  const Space space = space_of(n);
  std::uint32_t f = names_.flags(n);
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
  const auto k = static_cast<std::size_t>(n);
  if (k >= at_.size()) at_.resize(k + 1);
  at_[k].push_back(static_cast<std::uint32_t>(stack_.size()));
  stack_.push_back({n, stamp(), space});
  counts_.push_back(c);
  if (n == template_) ++templates_;
}

void OpenElements::pop() {
  const int n = stack_.back().name;
  at_[static_cast<std::size_t>(n)].pop_back();
  if (n == template_) --templates_;
  stack_.pop_back();
  counts_.pop_back();
}

void OpenElements::pop_through(std::size_t pos) {
  while (stack_.size() > pos) pop();
}

void OpenElements::remove(std::size_t pos) {
  std::vector<int> above;
  for (std::size_t k = pos + 1; k < stack_.size(); ++k) above.push_back(stack_[k].name);
  pop_through(pos);
  for (int n : above) push(n);
}

std::optional<std::size_t> OpenElements::nearest(int n) const {
  const auto k = static_cast<std::size_t>(n);
  if (k >= at_.size() || at_[k].empty()) return std::nullopt;
  return at_[k].back();
}

bool OpenElements::top_is(std::initializer_list<int> names) const {
  if (stack_.empty()) return false;
  for (int n : names)
    if (stack_.back().name == n) return true;
  return false;
}

bool OpenElements::in_foreign() const {
  if (stack_.empty()) return false;
  const Space top = stack_.back().space;
  return top == Svg ? !top_has(kSvgIntegration) : top == MathMl && !top_has(kMathIntegration);
}

Space OpenElements::space_of(int n) const {
  if (in_foreign()) return stack_.back().space;
  const std::string& name = names_.name(n);
  return name == "svg" ? Svg : name == "math" ? MathMl : Html;
}

std::optional<std::size_t> OpenElements::open_select() const {
  auto select = nearest(select_);
  if (!select || stack_[*select].space != Html) return std::nullopt;
  if (auto tmpl = nearest(template_); tmpl && *tmpl > *select) return std::nullopt;
  return select;
}

bool OpenElements::in_table(std::size_t select) const {
  const auto table = nearest(table_);
  if (!table || *table > select) return false;
  const auto tmpl = nearest(template_);
  return !tmpl || *tmpl < *table || *tmpl > select;
}

}  // namespace quillbox::abaninja::login::shape
