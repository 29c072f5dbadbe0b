#include "abaninja/login/tag_kinds.hpp"

namespace quillbox::abaninja::login::shape {
namespace {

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

}  // namespace

TagNames::TagNames() {
  for (const auto& [name, flags] : known()) (void)id(std::string(name));
}

int TagNames::id(const std::string& name) {
  auto [it, fresh] = ids_.try_emplace(name, static_cast<int>(names_.size()));
  if (fresh) {
    auto k = known().find(name);
    names_.push_back(name);
    flags_.push_back(k == known().end() ? 0 : k->second);
  }
  return it->second;
}

}  // namespace quillbox::abaninja::login::shape
