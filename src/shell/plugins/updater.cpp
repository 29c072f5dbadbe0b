/*
 * Finds, downloads, verifies and installs updates of the running program. `check` asks the
 * endpoint and stores a newer version as an `Offer` under a number, the `rid`, which the page
 * passes to the later commands. `download` streams the package into memory and keeps it in the
 * offer only once its signature holds; `install` writes those bytes over the program. `with_offer`
 * guards both steps with the offer's own mutex, while the plugin's mutex covers just the table of
 * offers and the counter.
 */
#include <fmt/format.h>
#include <sys/utsname.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "log/codes.hpp"
#include "log/error.hpp"
#include "log/logger.hpp"
#include "net/http_client.hpp"
#include "net/json_depth.hpp"
#include "shell/core/settings.hpp"
#include "shell/plugins/install.hpp"
#include "shell/plugins/minisign.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/plugins/semver.hpp"
#include "shell/plugins/util.hpp"

namespace quillbox::shell {
namespace {

using plugins::SemVer;

// Appended to the website address; `check` fills in the placeholders on each request.
constexpr std::string_view kEndpointPath =
    "/_functions/checkUpdate?target={{target}}&arch={{arch}}&version={{current_version}}";

// Folds the kernel's machine names into the ones sent to the server: armv7l becomes armv7 and i586
// becomes i686, while x86_64 passes unchanged.
std::string machine_arch() {
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown";
  std::string m = u.machine;
  if (m == "arm64") return "aarch64";
  if (m.starts_with("armv7")) return "armv7";
  if (m == "i386" || m == "i586" || m == "i686") return "i686";
  return m;
}

// The search resumes behind the inserted text, so a replacement that contains `what` is not
// replaced again. `what` must not be empty, or the loop would not end.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
    s.replace(pos, what.size(), with);
}

// An offered update, between "check" and "install".
struct Offer {
  std::string version;
  std::string url;
  std::string signature;
  std::mutex m;                        // one download or install at a time
  std::optional<std::string> package;  // verified bytes after "download"
};

// Receives the package, reporting progress on the call's channel.
class PackageSink : public net::BodySink {
 public:
  explicit PackageSink(ChannelSend send) : send_(std::move(send)) {}

  bool on_headers(const net::Response& head) override {
    // The status is stored before a refusal, so that `download` can name it in its error.
    status_ = head.status;
    if (!head.success()) return false;
    json data = json::object();
    // With a content encoding the length would count encoded bytes and not match the chunks
    // reported as progress, so it is left out then.
    if (auto len = head.header("Content-Length"); len && !head.header("Content-Encoding")) {
      try {
        std::size_t used = 0;
        unsigned long long n = std::stoull(*len, &used);
        // The whole header must be a number: for 12abc only two of five characters are used, and
        // no total is reported. A bad length does not fail the download; the page just gets no
        // `contentLength`.
        if (used == len->size()) {
          data["contentLength"] = n;
          // Reserving avoids repeated regrowth while chunks arrive. The cap keeps a huge announced
          // length from asking for more than 1 GiB up front.
          body_.reserve(static_cast<std::size_t>(std::min<unsigned long long>(n, 1ULL << 30)));
        }
      } catch (const std::exception&) {
      }
    }
    send({{"event", "Started"}, {"data", data}});
    return true;
  }
  bool on_data(std::string_view chunk) override {
    body_.append(chunk);
    send({{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
    return true;
  }
  // Sent when all bytes have arrived, before the signature check, so the page must wait for the
  // call's reply to know the outcome.
  void finished() { send({{"event", "Finished"}}); }

  int status() const { return status_; }
  // Moves the bytes out, so it is to be called once, after the stream has ended.
  std::string take() { return std::move(body_); }

 private:
  void send(const json& msg) {
    if (send_) send_(msg);
  }
  ChannelSend send_;
  int status_ = 0;
  std::string body_;
};

net::ClientOptions client_options(const UpdaterOptions& o) {
  net::ClientOptions c;
  c.user_agent = "Quillbox/" + o.current_version;
  return c;
}

class UpdaterPlugin : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterOptions o) : opt_(std::move(o)), client_(client_options(opt_)) {}

  std::string name() const override { return "updater"; }

  // Each branch only fills `r`, and the single `respond` at the end runs after `with_offer` has
  // released the offer's lock.
  void handle(AppHandle& app, std::string_view command, const json& args, const CallScopes&,
              Responder respond) override {
    Reply r;
    if (command == "check") {
      r = check();
    } else if (command == "download") {
      r = with_offer(args, [&](Offer& o) -> Reply {
        // Nothing is fetched that could not be installed; the probe is removed again.
        if (auto probe = begin_replacement(); !probe) return std::unexpected(std::move(probe.error()));
        return download(app, o, args);
      });
    } else if (command == "install") {
      r = with_offer(args, [&](Offer& o) -> Reply {
        // Tested before a replacement is begun, so calling too early does not touch the install
        // folder.
        if (!o.package) return std::unexpected(json("the update has not been downloaded yet"));
        auto replacement = begin_replacement();
        if (!replacement) return std::unexpected(std::move(replacement.error()));
        return install(o, *replacement);
      });
    } else if (command == "download_and_install") {
      r = with_offer(args, [&](Offer& o) -> Reply {
        // The same replacement is held through the download and then committed, so a folder that
        // cannot be written to is reported before any bytes are fetched.
        auto replacement = begin_replacement();
        if (!replacement) return std::unexpected(std::move(replacement.error()));
        if (auto d = download(app, o, args); !d) return d;
        return install(o, *replacement);
      });
    } else {
      r = std::unexpected(json(fmt::format("updater has no command `{}`", command)));
    }
    respond(std::move(r));
  }

 private:
  Reply check() {
    std::string url = opt_.endpoint;
    replace_all(url, "{{target}}", opt_.target);
    replace_all(url, "{{arch}}", opt_.arch);
    replace_all(url, "{{current_version}}", opt_.current_version);

    net::Request req;
    req.url = url;
    req.headers = {{"Accept", "application/json"}};
    req.timeout = std::chrono::seconds(30);
    auto res = client_.send(req);
    if (!res) return std::unexpected(json("update check failed: " + res.error().text()));
    // Status 204 means there is no update, which the page sees as null, the same answer as for an
    // offer that is not newer.
    if (res->status == 204) return json(nullptr);
    if (res->status != 200)
      return std::unexpected(json(fmt::format("update check failed: the server answered status {}", res->status)));

    // The depth is measured on the raw text, before the parser builds nested values from it.
    if (!net::within_json_depth(res->body))
      return std::unexpected(
          json(fmt::format("update check failed: the answer nests deeper than {} levels", net::kMaxJsonDepth)));
    // With exceptions off, broken JSON gives a discarded value, which is not an object and so
    // falls into the next test.
    json body = json::parse(res->body, nullptr, false);
    if (!body.is_object()) return std::unexpected(json("update check failed: the answer is not a JSON object"));
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto it = body.find(key);
      if (it == body.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    auto version = text("version"), url_field = text("url"), signature = text("signature");
    if (!version || !url_field || !signature)
      return std::unexpected(json("update check failed: the answer lacks version, url or signature"));
    std::string_view vtext = *version;
    // A leading v is dropped because `SemVer::parse` accepts digits only: v1.3.0 is offered as
    // 1.3.0.
    if (vtext.starts_with('v')) vtext.remove_prefix(1);
    auto offered = SemVer::parse(vtext);
    auto current = SemVer::parse(opt_.current_version);
    if (!offered) return std::unexpected(json("update check failed: the offered version is not a semantic version"));
    // Only a strictly newer version is offered: 1.4.0 against a running 1.4.0 compares as 0 and
    // gives null. If the running version cannot be parsed there is nothing to compare with, and
    // the answer is null too.
    if (!current || plugins::compare(*offered, *current) <= 0) return json(nullptr);

    auto offer = std::make_shared<Offer>();
    offer->version = std::string(vtext);
    offer->url = *url_field;
    offer->signature = *signature;
    std::int64_t rid;
    {
      // The offer is filled in before it enters the table, so another call can never find it half
      // built.
      std::lock_guard l(m_);
      rid = next_rid_++;
      offers_[rid] = offer;
    }
    // A missing field or one that is not a string becomes null rather than failing the check.
    auto optional_text = [&](const char* key) { return text(key) ? json(*text(key)) : json(nullptr); };
    return json{{"rid", rid},
                {"currentVersion", opt_.current_version},
                {"version", offer->version},
                {"date", optional_text("pub_date")},
                {"body", optional_text("notes")},
                {"rawJson", body}};
  }

  // Runs `f` on the offer named by `rid` and returns its reply. The shared pointer keeps the offer
  // alive after the table's lock is released, so a long download does not block `check` or work on
  // other offers. A second call for the same offer waits until the first is done.
  template <class F>
  Reply with_offer(const json& args, F&& f) {
    if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_integer())
      return std::unexpected(json("invalid args: missing key `rid`"));
    std::shared_ptr<Offer> offer;
    {
      std::lock_guard l(m_);
      auto it = offers_.find(args["rid"].get<std::int64_t>());
      if (it != offers_.end()) offer = it->second;
    }
    if (!offer) return std::unexpected(json("the update is unknown; check for updates first"));
    std::lock_guard l(offer->m);
    return f(*offer);
  }

  Reply download(AppHandle& app, Offer& o, const json& args) {
    // `args` is known to be an object here because `with_offer` has checked it. Without a channel
    // `send` is empty and the sink reports nothing.
    ChannelSend send = args.contains("onEvent") ? app.channel(args["onEvent"]) : nullptr;
    PackageSink sink(send);
    net::Request req;
    req.url = o.url;
    // The signature covers the bytes as the server sent them.
    req.compressed = false;
    req.max_body = opt_.max_package;
    auto res = client_.stream(req, sink);
    if (!res) {
      // A status of 0 means no headers arrived, so the transport's own error is reported; a status
      // outside 200 to 299 explains the failure better than that error.
      if (sink.status() != 0 && (sink.status() < 200 || sink.status() > 299))
        return std::unexpected(
            json(fmt::format("downloading the update failed: the server answered status {}", sink.status())));
      return std::unexpected(json("downloading the update failed: " + res.error().text()));
    }
    sink.finished();
    std::string package = sink.take();
    // The bytes reach `o.package` only after this check, and `install` takes them from nowhere
    // else. A failed or refused download leaves a package verified earlier in place.
    if (auto v = plugins::verify_minisign(opt_.pubkey, o.signature, package); !v) {
      log::write(log::Level::Error, "quillbox::updater", "update refused: " + v.error());
      return std::unexpected(json("the update was refused: " + v.error()));
    }
    o.package = std::move(package);
    return json(nullptr);
  }

  // Begun before anything is downloaded. A folder this user may not write to (a system-wide
  // install) is an Error the start screen shows; other failures are plain texts.
  std::expected<plugins::ProgramReplacement, json> begin_replacement() {
    auto replacement = plugins::ProgramReplacement::begin(opt_.install_target);
    if (replacement) return std::move(*replacement);
    if (replacement.error().not_writable)
      return std::unexpected(
          json(log::to_json(log::report_error(log::codes::shared_update_not_writable, replacement.error().text))));
    return std::unexpected(json(replacement.error().text));
  }

  Reply install(Offer& o, plugins::ProgramReplacement& replacement) {
    if (!o.package) return std::unexpected(json("the update has not been downloaded yet"));
    // After a failed commit the package stays in the offer, so installing can be tried again
    // without another download.
    if (auto r = replacement.commit(*o.package); !r) return std::unexpected(json(r.error()));
    log::write(log::Level::Info, "quillbox::updater", "installed version " + o.version);
    // Frees the memory; installing the same offer again needs a new download.
    o.package.reset();
    return json(nullptr);
  }

  // Declared before `client_`, whose constructor call reads it; members are initialized in the
  // order of declaration.
  UpdaterOptions opt_;
  net::Client client_;
  std::mutex m_;
  std::map<std::int64_t, std::shared_ptr<Offer>> offers_;
  std::int64_t next_rid_ = 1;
};

}  // namespace

UpdaterOptions default_updater_options() {
  UpdaterOptions o;
  o.endpoint = settings().website_url + std::string(kEndpointPath);
  o.pubkey = settings().updater_pubkey;
  o.current_version = settings().version;
  o.target = "linux";
  o.arch = machine_arch();
  std::error_code ec;
  // The link names the executable of this process. With the error code a failure does not throw
  // but leaves the target path empty.
  o.install_target = std::filesystem::read_symlink("/proc/self/exe", ec);
  return o;
}

std::unique_ptr<Plugin> make_updater_plugin() { return make_updater_plugin(default_updater_options()); }
std::unique_ptr<Plugin> make_updater_plugin(UpdaterOptions options) {
  return std::make_unique<UpdaterPlugin>(std::move(options));
}

}  // namespace quillbox::shell
