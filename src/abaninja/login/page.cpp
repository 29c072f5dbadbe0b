#include "abaninja/login/page.hpp"

#include <fmt/format.h>
#include <gumbo.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "abaninja/login/page_bounds.hpp"
#include "log/codes.hpp"

namespace quillbox::abaninja::login {
namespace {

// Parse errors are never looked at, and Gumbo copies the whole stack of open elements into
// each one it records: with recording on, memory grows with the square of the nesting.
const GumboOptions kOptions = [] {
  GumboOptions o = kGumboDefaultOptions;
  o.max_errors = 0;
  return o;
}();

struct GumboDeleter {
  void operator()(GumboOutput* o) const { gumbo_destroy_output(&kOptions, o); }
};

bool is_element(const GumboNode* n) { return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE; }

const GumboAttribute* attribute(const GumboNode* n, const char* name) {
  return gumbo_get_attribute(&n->v.element.attributes, name);
}

// Children of an element, or of a template's content.
const GumboVector& children(const GumboNode* n) {
  return n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
}

// Pre-order walk (document order) without recursion.
template <class Visit>
void walk(const GumboNode* root, Visit&& visit) {
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n != root) visit(n);
    if (n->type != GUMBO_NODE_DOCUMENT && !is_element(n)) continue;
    const GumboVector& kids = children(n);
    for (unsigned i = kids.length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(kids.data[i - 1]));
  }
}

bool is_tag(const GumboNode* n, GumboTag tag) { return is_element(n) && n->v.element.tag == tag; }

}  // namespace

std::expected<Page, log::Error> Page::parse(std::string_view html) {
  if (html.size() > kMaxPageBytes)
    return std::unexpected(log::report_error(
        log::codes::abaninja_login_failed,
        fmt::format("login page of {} bytes is larger than the {} a page may have", html.size(), kMaxPageBytes)));
  const std::string bounded = bound_page_shape(html);
  std::unique_ptr<GumboOutput, GumboDeleter> out(gumbo_parse_with_options(&kOptions, bounded.data(), bounded.size()));

  std::vector<const GumboNode*> forms;
  walk(out->document, [&](const GumboNode* n) {
    if (is_tag(n, GUMBO_TAG_FORM) && attribute(n, "action") != nullptr) forms.push_back(n);
  });
  if (forms.empty())
    return std::unexpected(
        log::report_error(log::codes::abaninja_login_failed, "Could not find form[action] value in DOM!"));

  // A matched input counts once, even where selected forms are nested.
  std::set<const GumboNode*> otp_inputs;
  for (const GumboNode* form : forms) {
    walk(form, [&](const GumboNode* n) {
      if (!is_tag(n, GUMBO_TAG_INPUT)) return;
      const GumboAttribute* id = attribute(n, "id");
      if (id != nullptr && std::strcmp(id->value, "otp") == 0) otp_inputs.insert(n);
    });
  }

  Page page;
  page.action = attribute(forms.front(), "action")->value;
  page.kind = otp_inputs.size() == 1 ? Kind::Otp : Kind::Credentials;
  return page;
}

}  // namespace quillbox::abaninja::login
