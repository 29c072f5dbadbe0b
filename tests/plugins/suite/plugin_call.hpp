#pragma once
#include "support/temp_dir.hpp"
// Calls a plugin the way the shell does and waits for its one answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "shell/core/permissions.hpp"
#include "shell/core/plugin.hpp"
#include "support/test_app.hpp"

namespace quillbox::testing {

inline shell::CallScopes scopes_of(const std::string& key) {
  auto s = shell::check_permission(key, "main", true);
  EXPECT_TRUE(s.has_value()) << key;
  return s.value_or(shell::CallScopes{});
}

// The plugin gets the scopes the authority hands out for "plugin:<name>|<command>".
inline shell::Reply call(shell::Plugin& p, shell::AppHandle& app, const std::string& command,
                         const nlohmann::json& args = nlohmann::json::object()) {
  auto scopes = scopes_of("plugin:" + p.name() + "|" + command);
  auto done = std::make_shared<std::promise<shell::Reply>>();
  auto f = done->get_future();
  p.handle(app, command, args, scopes, [done](shell::Reply r) { done->set_value(std::move(r)); });
  if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer to " << command;
    return std::unexpected(nlohmann::json("no answer"));
  }
  return f.get();
}

// A fresh temporary folder, removed afterwards.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Runs a shell command line built by the test (only fixed arguments and temp paths).
inline int run(const std::string& cmd) { return std::system(cmd.c_str()); }

}  // namespace quillbox::testing
