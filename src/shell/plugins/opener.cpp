/*
 * Opens URLs and files in the desktop's default application and asks the file manager to show
 * items. handle gives each call to run, which picks a branch by command name, checks the arguments
 * and returns either success, answered as JSON null, or a rejection text. The two open commands
 * consult the call's scopes before anything is launched, while the reveal command falls back from
 * the file manager to opening the folder. The plugin keeps no state between calls.
 */
#include <fmt/format.h>
#include <gio/gio.h>

#include <filesystem>

#include "log/logger.hpp"
#include "shell/plugins/glib_ptr.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/plugins/util.hpp"

namespace quillbox::shell {
namespace {

namespace fs = std::filesystem;
using plugins::GCharPtr;
using plugins::GErrorOut;

// The rejection texts begin with one of these reasons, so the page can tell a file that is gone
// from a desktop that cannot show it.
constexpr std::string_view kNotFound = "file not found";
constexpr std::string_view kNoApplication = "no application";
constexpr std::string_view kNoFileManager = "no file manager";

std::string reason(std::string_view why, std::string_view detail) { return fmt::format("{}: {}", why, detail); }

std::expected<void, std::string> launch_default(const std::string& uri) {
  GErrorOut err;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, err.out()))
    return std::unexpected(reason(kNoApplication, "could not open it: " + err.message()));
  return {};
}

std::expected<std::string, std::string> file_uri(const fs::path& p) {
  GErrorOut err;
  GCharPtr uri(g_filename_to_uri(p.c_str(), nullptr, err.out()));
  if (!uri) return std::unexpected("invalid path: " + err.message());
  return std::string(uri.get());
}

// Refuses a `with` program: only the default application is offered.
std::expected<void, std::string> check_no_program(const json& args) {
  auto with = plugins::optional_string_arg(args, "with");
  if (!with) return std::unexpected(with.error());
  // An empty string counts as no program, like an absent or null argument.
  if (*with && !(*with)->empty()) return std::unexpected(std::string("opening with a named program is not allowed"));
  return {};
}

// org.freedesktop.FileManager1.ShowItems: the file manager opens the folder with the items selected.
bool show_items(const std::vector<fs::path>& items) {
  GErrorOut err;
  plugins::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
  // Failures in this function end in false rather than an error text, because run can still open
  // the folder instead.
  if (!bus) return false;
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& p : items) {
    auto uri = file_uri(p);
    if (!uri) {
      // On this path g_variant_new never takes the builder over, so the strings added so far must
      // be freed here.
      g_variant_builder_clear(&uris);
      return false;
    }
    g_variant_builder_add(&uris, "s", uri->c_str());
  }
  GErrorOut call_err;
  // g_variant_new uses up the builder and the call takes the floating tuple, so neither is freed
  // here. The tuple holds the URI list and a startup id. The calling thread waits for the answer,
  // at most 5000 milliseconds.
  plugins::GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, call_err.out()));
  if (!reply) {
    log::write(log::Level::Info, "quillbox::opener", "file manager did not show the items: " + call_err.message());
    return false;
  }
  return true;
}

class OpenerPlugin : public Plugin {
 public:
  std::string name() const override { return "opener"; }

  void handle(AppHandle&, std::string_view command, const json& args, const CallScopes& scopes,
              Responder respond) override {
    auto r = run(command, args, scopes);
    if (r)
      respond(json(nullptr));
    else
      respond(std::unexpected(json(r.error())));
  }

 private:
  std::expected<void, std::string> run(std::string_view command, const json& args, const CallScopes& scopes) {
    if (command == "open_url") {
      auto url = plugins::string_arg(args, "url");
      if (!url) return std::unexpected(url.error());
      if (auto w = check_no_program(args); !w) return w;
      // Each scope is judged with its own deny list, and passing one of the two is enough.
      bool allowed = plugins::scope_allows(scopes.command.allow, scopes.command.deny, "url", *url, false) ||
                     plugins::scope_allows(scopes.global.allow, scopes.global.deny, "url", *url, false);
      if (!allowed) return std::unexpected(fmt::format("not allowed to open url {}", *url));
      return launch_default(*url);
    }
    if (command == "open_path") {
      auto path = plugins::string_arg(args, "path");
      if (!path) return std::unexpected(path.error());
      if (auto w = check_no_program(args); !w) return w;
      fs::path p(*path);
      if (!p.is_absolute()) return std::unexpected(fmt::format("not allowed to open path {}: not absolute", *path));
      auto allowed = [&](const fs::path& q) {
        return plugins::scope_allows(scopes.command.allow, scopes.command.deny, "path", q.string(), true) ||
               plugins::scope_allows(scopes.global.allow, scopes.global.deny, "path", q.string(), true);
      };
      // Scopes match text, so ".." is folded first: "/docs/../etc/x" is judged as "/etc/x". This
      // step does not touch the disk; links are resolved further down.
      fs::path normal = p.lexically_normal();
      if (!allowed(normal)) return std::unexpected(fmt::format("not allowed to open path {}", *path));
      std::error_code ec;
      // Runs after the scope check, so a path outside the scope gets the same refusal whether or
      // not it exists. A folder fails here too.
      if (!fs::is_regular_file(normal, ec)) return std::unexpected(reason(kNotFound, *path));
      // A link named like a PDF must not open something else.
      fs::path real = fs::canonical(normal, ec);
      if (ec || !allowed(real)) return std::unexpected(fmt::format("not allowed to open path {}", *path));
      // The resolved path is launched, not the one sent, so it is the same path the second scope
      // check saw.
      auto uri = file_uri(real);
      if (!uri) return std::unexpected(uri.error());
      return launch_default(*uri);
    }
    if (command == "reveal_item_in_dir") {
      std::vector<fs::path> items;
      // `paths` wins when it is a list; otherwise a single `path` is read.
      if (args.is_object() && args.contains("paths") && args["paths"].is_array()) {
        for (const auto& v : args["paths"]) {
          if (!v.is_string()) return std::unexpected(std::string("invalid args: `paths` must be a list of strings"));
          items.emplace_back(v.get<std::string>());
        }
      } else if (auto one = plugins::string_arg(args, "path")) {
        items.emplace_back(*one);
      } else {
        return std::unexpected(std::string("invalid args: missing key `paths`"));
      }
      if (items.empty()) return std::unexpected(std::string("invalid args: `paths` is empty"));
      for (auto& p : items) {
        std::error_code ec;
        // One missing or relative item rejects the whole call before the file manager is asked.
        if (!p.is_absolute() || !fs::exists(p, ec))
          return std::unexpected(reason(kNotFound, p.string()));
        p = p.lexically_normal();
        // A trailing slash leaves an empty file name: "/docs/a/" becomes "/docs/a". Without this
        // the fallback's parent_path() would give "/docs/a" itself instead of "/docs". The root
        // stays "/".
        if (p.has_filename() == false && p.has_parent_path()) p = p.parent_path();
      }
      if (show_items(items)) return {};
      // Without a file manager service: open the folder that holds the first item.
      auto uri = file_uri(items.front().parent_path());
      if (!uri) return std::unexpected(uri.error());
      if (auto opened = launch_default(*uri); !opened)
        return std::unexpected(reason(kNoFileManager, "nothing could show the folder: " + opened.error()));
      return {};
    }
    return std::unexpected(fmt::format("opener has no command `{}`", command));
  }
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace quillbox::shell
