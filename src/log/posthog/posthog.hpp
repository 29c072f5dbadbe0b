#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "domain/records.hpp"

namespace quillbox::log::posthog {

// One analytics event. Properties keep the order they were inserted in.
struct Event {
  std::string name;
  std::string distinct_id;
  nlohmann::ordered_json properties = nlohmann::ordered_json::object();
};

// Starts the sender thread and queues "Application Opened". Called once, from the setup step;
// a second call is a programming error (throws "PostHog sender is alread set").
void setup_posthog();

// A new event with "$app_name" and "$app_version"; none until setup_posthog has run.
std::optional<Event> new_event(std::string name);

// The JSON object posted for an event.
nlohmann::ordered_json event_body(const Event& event, std::string_view api_key);

// Every sending operation returns at once: the event waits for room in the queue without
// the caller, and is dropped silently before setup_posthog or after the sender has ended.

// "$exception" with one exception entry (type = code, value = message).
void send_error(std::string code, std::string message);

// A named event with the given properties (an object; other values add nothing).
void send_custom_event(std::string name, const nlohmann::json& properties);

// "Download Started" / "Download Restarted": id, range, archive mode, language.
void send_download_started(std::uint32_t download_id, const domain::DownloadConfig& config);
void send_download_restarted(std::uint32_t download_id, const domain::DownloadConfig& config);
// "Download Ended" with the download's status counters at this moment.
void send_download_ended(std::uint32_t download_id, std::uint64_t total, std::uint64_t done, std::uint64_t errors,
                         std::uint64_t warnings);
// "Application Updated".
void send_application_updated(const std::string& new_version, const std::string& old_version);

}  // namespace quillbox::log::posthog
