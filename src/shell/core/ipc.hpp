#pragma once
#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillbox::shell {

// Ordered, so payloads and answers keep the key order they were built in.
using json = nlohmann::ordered_json;

// What one call of the command channel answers: a JSON value, or a rejection value
// (a plain string for the shell's own rejections, {"code": ...} for an application Error).
using Reply = std::expected<json, json>;

// Answers one call exactly once; callable from any thread (the shell moves the answer to
// the main thread itself).
using Responder = std::function<void(Reply)>;

// A JSON value sent over a channel argument (e.g. updater progress). Any thread.
using ChannelSend = std::function<void(const json&)>;

}  // namespace quillbox::shell
