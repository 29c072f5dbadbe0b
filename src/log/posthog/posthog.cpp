/*
 * Builds analytics events and posts them from one background thread. setup_posthog creates the
 * random id, installs the queue and starts the thread; the send functions build an event with
 * new_event and push it, and consume takes events off one at a time and posts them as JSON. Before
 * setup there is neither an id nor a queue, so events vanish without an error. Failures in the
 * sender are only written to the log.
 */
#include "log/posthog/posthog.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <stdexcept>

#include "log/error.hpp"
#include "log/logger.hpp"
#include "log/posthog/event_queue.hpp"
#include "net/http_client.hpp"
#include "shell/core/runtime.hpp"
#include "shell/core/settings.hpp"

namespace quillbox::log::posthog {
namespace {

constexpr std::string_view kTarget = "quill_box_lib::log::posthog";
constexpr std::size_t kQueueCapacity = 100;
constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr std::string_view kCapturePath = "/i/v0/e/";

// The client's own identification.
constexpr std::string_view kLibName = "quillbox-posthog";
constexpr int kLibMajor = 1, kLibMinor = 0, kLibPatch = 0;

struct DistinctId {
  std::shared_mutex m;
  std::optional<std::string> value;
};
DistinctId& distinct_id() {
  // Never destroyed: the sender thread may still read it while the process exits.
  static DistinctId& id = *new DistinctId;
  return id;
}

// Set once, never replaced; the queue lives until the process ends.
std::atomic<EventQueue*> g_sender{nullptr};

std::string new_uuid_v4() {
  std::random_device rd;
  std::uniform_int_distribution<unsigned> byte(0, 255);
  unsigned char b[16];
  for (auto& c : b) c = static_cast<unsigned char>(byte(rd));
  // The high four bits become the version, 4, and below the top two bits of byte 8 become the
  // variant, binary 10: 0xAB turns into 0x4B, and 0xFF into 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Breaks after 4, 6, 8 and 10 bytes give the groups 8-4-4-4-12: 32 hex digits and four
    // hyphens, the 36 characters reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

void send(std::optional<Event> event) {
  if (!event) return;
  // The acquire pairs with the exchange in setup_posthog, so a thread that sees the pointer also
  // sees the finished queue.
  EventQueue* q = g_sender.load(std::memory_order_acquire);
  if (q == nullptr) return;
  q->push(std::move(*event));
}

// Failures here go to write, not to report_error: that one queues an event itself, so each failed
// post would cause another.
void consume(EventQueue& queue) {
  const auto& s = shell::settings();
  const std::string url = s.posthog_url + std::string(kCapturePath);
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    write(Level::Error, kTarget, "Could not build PostHog options");
    // Without a consumer the events would pile up in the waiting line for good; closing the queue
    // makes later pushes drop theirs.
    queue.close();
    return;
  }
  std::optional<net::Client> client;
  try {
    net::ClientOptions options;
    options.timeout = kRequestTimeout;
    client.emplace(options);
  } catch (const std::exception& e) {
    write(Level::Error, kTarget, fmt::format("Could not build PostHog client {}", e.what()));
    queue.close();
    return;
  }
  while (auto event = queue.pop()) {
    std::string body;
    try {
      // A message with broken UTF-8 still goes out, with replacement characters.
      body = event_body(*event, s.posthog_key).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const nlohmann::json::exception& e) {
      write(Level::Warn, kTarget, fmt::format("Sending PostHog event failed {}", e.what()));
      continue;
    }
    // The answer's status and body do not matter.
    auto reply = client->post(url, std::move(body), {{"Content-Type", "application/json"}});
    // A failed post is logged and its event given up; the loop goes on with the next one.
    // debug_text keeps the address out of the log.
    if (!reply) write(Level::Warn, kTarget, fmt::format("Sending PostHog event failed {}", debug_text(reply.error())));
  }
}

nlohmann::ordered_json download_props(std::uint32_t download_id, const domain::DownloadConfig& config) {
  nlohmann::ordered_json p = nlohmann::ordered_json::object();
  p["Download ID"] = download_id;
  p["Range From"] = domain::format_date(config.range_from);
  p["Range To"] = domain::format_date(config.range_to);
  // Goes out as a number, not as a name, so the values behind it must stay stable for events to
  // remain comparable.
  p["swiDoc"] = static_cast<unsigned>(config.swidoc);
  p["Language"] = std::string(domain::locale_code(config.language));
  return p;
}

void send_with(std::string name, const nlohmann::ordered_json& props) {
  auto event = new_event(std::move(name));
  if (!event) return;
  // Assigned after new_event has filled in its own properties, so a caller's "$app_name" would
  // replace the standard one.
  for (const auto& [k, v] : props.items()) event->properties[k] = v;
  send(std::move(event));
}

}  // namespace

void setup_posthog() {
  {
    auto& id = distinct_id();
    std::unique_lock l(id.m);
    // The id has to exist before the first event is built, as new_event gives none without it.
    id.value = new_uuid_v4();
  }
  auto* queue = new EventQueue(kQueueCapacity);  // lives until the process ends
  EventQueue* expected = nullptr;
  // Only the first call finds the null pointer and installs its queue. A later one frees its own
  // queue and throws before a second sender thread could start.
  if (!g_sender.compare_exchange_strong(expected, queue, std::memory_order_acq_rel)) {
    delete queue;
    throw std::logic_error("PostHog sender is alread set");
  }
  shell::spawn("posthog sender", [queue] { consume(*queue); });
  // Pushed without waiting for the thread: the queue holds the event until consume gets to it.
  send(new_event("Application Opened"));
}

std::optional<Event> new_event(std::string name) {
  auto& id = distinct_id();
  std::shared_lock l(id.m);
  if (!id.value) return std::nullopt;
  Event e{std::move(name), *id.value, nlohmann::ordered_json::object()};
  // The id is copied by now, so the lock is not held while the settings are read.
  l.unlock();
  const auto& s = shell::settings();
  e.properties["$app_name"] = s.product_name;
  e.properties["$app_version"] = s.version;
  return e;
}

nlohmann::ordered_json event_body(const Event& event, std::string_view api_key) {
  // Works on a copy, so the event stays as it was; the library's fields are set last and win over
  // properties of the same name.
  nlohmann::ordered_json props = event.properties;
  props["$lib"] = kLibName;
  props["$lib_version"] = fmt::format("{}.{}.{}", kLibMajor, kLibMinor, kLibPatch);
  props["$lib_version__major"] = kLibMajor;
  props["$lib_version__minor"] = kLibMinor;
  props["$lib_version__patch"] = kLibPatch;
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["api_key"] = api_key;
  body["event"] = event.name;
  body["$distinct_id"] = event.distinct_id;
  body["properties"] = std::move(props);
  body["timestamp"] = nullptr;
  return body;
}

void send_error(std::string code, std::string message) {
  nlohmann::ordered_json entry = nlohmann::ordered_json::object();
  entry["type"] = std::move(code);
  entry["value"] = std::move(message);
  entry["mechanism"] = nlohmann::ordered_json{{"handled", true}, {"synthetic", false}};
  nlohmann::ordered_json props = nlohmann::ordered_json::object();
  props["$exception_level"] = "error";
  props["$exception_list"] = nlohmann::ordered_json::array({std::move(entry)});
  send_with("$exception", props);
}

void send_custom_event(std::string name, const nlohmann::json& properties) {
  // For a value that is not an object this stays empty, and the event still goes out with the
  // standard properties.
  nlohmann::ordered_json props = nlohmann::ordered_json::object();
  if (properties.is_object())
    for (const auto& [k, v] : properties.items()) props[k] = nlohmann::ordered_json(v);
  send_with(std::move(name), props);
}

void send_download_started(std::uint32_t download_id, const domain::DownloadConfig& config) {
  send_with("Download Started", download_props(download_id, config));
}

void send_download_restarted(std::uint32_t download_id, const domain::DownloadConfig& config) {
  send_with("Download Restarted", download_props(download_id, config));
}

void send_download_ended(std::uint32_t download_id, std::uint64_t total, std::uint64_t done, std::uint64_t errors,
                         std::uint64_t warnings) {
  nlohmann::ordered_json p = nlohmann::ordered_json::object();
  p["Download ID"] = download_id;
  p["Document Count"] = total;
  p["Success Count"] = done;
  p["Error Count"] = errors;
  p["Warning Count"] = warnings;
  send_with("Download Ended", p);
}

void send_application_updated(const std::string& new_version, const std::string& old_version) {
  nlohmann::ordered_json p = nlohmann::ordered_json::object();
  p["New Version"] = new_version;
  p["Old Version"] = old_version;
  send_with("Application Updated", p);
}

}  // namespace quillbox::log::posthog
