#include <glib.h>

#include <string>

#include "shell/window/shell_impl.hpp"

namespace quillbox::shell {
namespace {

// "gtk::Gtk", "glib::GLib-GObject", "webkit::WebKit": the logger's filter knows these prefixes.
std::string log_target(const std::string& domain) {
  if (domain.empty()) return "glib::default";
  std::string prefix;
  for (char ch : domain) {
    if (!g_ascii_isalpha(ch)) break;
    prefix.push_back(g_ascii_tolower(ch));
  }
  if (prefix.empty()) prefix = "glib";
  return prefix + "::" + domain;
}

GLogWriterOutput log_writer(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  // Their warnings and debug chatter stay out of our log; errors and criticals go in.
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) == 0) return G_LOG_WRITER_HANDLED;
  std::string domain;
  std::string message;
  for (gsize i = 0; i < n; ++i) {
    const char* v = static_cast<const char*>(fields[i].value);
    if (v == nullptr) continue;
    std::string_view key = fields[i].key;
    std::string text =
        fields[i].length < 0 ? std::string(v) : std::string(v, static_cast<std::size_t>(fields[i].length));
    if (key == "GLIB_DOMAIN") domain = text;
    if (key == "MESSAGE") message = text;
  }
  record(log::Level::Error, log_target(domain), message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void install_platform_log() { g_log_set_writer_func(log_writer, nullptr, nullptr); }

}  // namespace quillbox::shell
