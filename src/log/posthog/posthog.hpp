#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace quillbox::log::posthog {

// Starts the sender thread and queues "Application Opened". Called once, from the setup step.
void setup_posthog();

// Queues a named event with its properties; never waits for the network.
void send_custom_event(std::string name, nlohmann::json properties);

}  // namespace quillbox::log::posthog
