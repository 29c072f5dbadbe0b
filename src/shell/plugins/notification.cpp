/*
 * Shows desktop notifications for the page without letting a slow service block a call for long.
 * The plugin turns each set of options into a job on the Notifier's bounded queue and waits on the
 * job's future; the worker thread takes jobs in order, shows them and fulfils their promises. The
 * mutex guards the queue alone. Commands about permissions, channels and pending items get fixed
 * answers.
 */
#include <fmt/format.h>
#include <libnotify/notify.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "log/logger.hpp"
#include "shell/core/runtime.hpp"
#include "shell/core/settings.hpp"
#include "shell/plugins/glib_ptr.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/plugins/util.hpp"

namespace quillbox::shell {
namespace {

using Shown = std::expected<void, std::string>;

// How long a call waits for the notification service. libnotify's own D-Bus time-out is 25 s.
constexpr auto kAnswerLimit = std::chrono::seconds(5);
// Counts only the jobs still waiting; the one being shown has already left the queue.
constexpr std::size_t kMaxQueued = 16;

// Shared by the queue and the worker. The caller keeps only the future, so it may stop waiting
// while the worker still fulfils the promise.
struct Job {
  std::string title, body;
  std::promise<Shown> done;
};

// libnotify is used from one worker thread only; a service that hangs delays only that thread.
class Notifier {
 public:
  static std::shared_ptr<Notifier> start() {
    auto n = std::shared_ptr<Notifier>(new Notifier());
    // The thread holds its own reference and its loop does not end, so the queue, mutex and
    // condition stay alive for as long as the worker uses them.
    spawn("notification worker", [n] { n->work(); });
    return n;
  }

  std::future<Shown> enqueue(std::string title, std::string body) {
    auto job = std::make_shared<Job>();
    job->title = std::move(title);
    job->body = std::move(body);
    auto f = job->done.get_future();
    {
      std::lock_guard l(m_);
      if (queue_.size() >= kMaxQueued) {
        // A full queue is reported through the same future, already fulfilled, so the caller
        // handles this like any failed show.
        job->done.set_value(
            std::unexpected(std::string("too many notifications are waiting for the notification service")));
        return f;
      }
      queue_.push_back(job);
    }
    cv_.notify_one();
    return f;
  }

 private:
  Notifier() = default;

  void work() {
    // libnotify's D-Bus proxy follows the service's owner through signals of the thread's
    // context; a private context, run before each show, sees a restarted service.
    GMainContext* ctx = g_main_context_new();
    // Must happen on the worker thread and before libnotify creates its proxy, as the proxy's
    // signals go to the context that is the thread's default at that time.
    g_main_context_push_thread_default(ctx);
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock l(m_);
        // The predicate covers both a spurious wake-up and a job queued before the worker began to
        // wait.
        cv_.wait(l, [&] { return !queue_.empty(); });
        job = queue_.front();
        queue_.pop_front();
      }
      // Handles what is already pending and never blocks. It runs outside the lock, as does the
      // show below, so new jobs can be queued meanwhile.
      while (g_main_context_iteration(ctx, FALSE)) {
      }
      job->done.set_value(show(*job));
    }
  }

  Shown show(const Job& job) {
    // Initialised on first use and tried again with the next job if it failed, so a service that
    // was missing at first can still be used later.
    if (!notify_is_initted() && !notify_init(settings().product_name.c_str()))
      return std::unexpected(std::string("the notification service is not available"));
    plugins::GObjectPtr<NotifyNotification> n(notify_notification_new(job.title.c_str(), job.body.c_str(), nullptr));
    if (!n) return std::unexpected(std::string("the notification could not be made"));
    plugins::GErrorOut err;
    if (!notify_notification_show(n.get(), err.out()))
      return std::unexpected("the notification could not be shown: " + err.message());
    return {};
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Job>> queue_;
};

// Title and body of one notification's options.
std::expected<std::pair<std::string, std::string>, std::string> read_options(const json& options) {
  if (!options.is_object()) return std::unexpected(std::string("invalid args: `options` must be an object"));
  auto title = plugins::optional_string_arg(options, "title");
  auto body = plugins::optional_string_arg(options, "body");
  if (!title) return std::unexpected(title.error());
  if (!body) return std::unexpected(body.error());
  std::string t = title->value_or("");
  // An empty title counts as a missing one: a body "Saved" alone appears under the product name.
  if (t.empty()) t = settings().product_name;
  return std::pair{t, body->value_or("")};
}

class NotificationPlugin : public Plugin {
 public:
  std::string name() const override { return "notification"; }

  void handle(AppHandle&, std::string_view command, const json& args, const CallScopes&, Responder respond) override {
    if (command == "notify" || command == "show") {
      // Missing options become a JSON null, which read_options() refuses as not being an object.
      json options = args.is_object() && args.contains("options") ? args["options"] : json();
      respond(show_all({options}));
    } else if (command == "batch") {
      if (!args.is_object() || !args.contains("notifications") || !args["notifications"].is_array()) {
        respond(std::unexpected(json("invalid args: `notifications` must be a list")));
        return;
      }
      respond(show_all(args["notifications"].get<std::vector<json>>()));
    } else if (command == "is_permission_granted") {
      respond(json(true));
    } else if (command == "request_permission" || command == "permission_state" || command == "check_permissions") {
      respond(json("granted"));
    } else if (command == "get_pending" || command == "get_active" || command == "list_channels") {
      respond(json::array());
    } else if (command == "cancel" || command == "remove_active" || command == "create_channel" ||
               command == "delete_channel" || command == "register_action_types" || command == "register_listener") {
      respond(json(nullptr));  // notifications are shown once and not tracked
    } else {
      respond(std::unexpected(json(fmt::format("notification has no command `{}`", command))));
    }
  }

 private:
  // Queues the whole list before waiting, so the worker can go on while this thread waits. An
  // empty list succeeds at once.
  Reply show_all(const std::vector<json>& list) {
    std::vector<std::future<Shown>> waiting;
    for (const auto& options : list) {
      auto o = read_options(options);
      if (!o) return std::unexpected(json(o.error()));
      waiting.push_back(notifier()->enqueue(std::move(o->first), std::move(o->second)));
    }
    // One deadline for the whole list: three notifications share 5 seconds rather than getting 15.
    // Running out of time does not withdraw jobs that are still queued.
    auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
    for (auto& f : waiting) {
      if (f.wait_until(deadline) != std::future_status::ready)
        return std::unexpected(json("the notification service did not answer in time"));
      if (auto r = f.get(); !r) {
        log::write(log::Level::Warn, "quillbox::notification", r.error());
        return std::unexpected(json(r.error()));
      }
    }
    return json(nullptr);
  }

  // One worker for the process: libnotify keeps global state.
  static std::shared_ptr<Notifier> notifier() {
    // The worker starts with the first notification; the language makes this initialisation happen
    // once even when several threads call.
    static const std::shared_ptr<Notifier> n = Notifier::start();
    return n;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_notification_plugin() { return std::make_unique<NotificationPlugin>(); }

}  // namespace quillbox::shell
