#pragma once
// Shared set-up of the accounting suite: one stand-in for the whole binary (the settings
// are read once per process), a log file to read messages back from, and an analytics
// stand-in that receives the telemetry.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "abaninja/api/handler.hpp"
#include "abaninja/commands.hpp"
#include "abaninja/state.hpp"
#include "oauth/client.hpp"
#include "support/standin_accounting.hpp"
#include "support/standin_analytics.hpp"

namespace quillbox::abaninja::test {

testing::StandinAccounting& standin();
testing::StandinAnalytics& analytics();
std::filesystem::path log_file();
std::string log_text();

// The log written since the mark was taken.
class LogMark {
 public:
  LogMark();
  std::string since() const;

 private:
  std::size_t offset_;
};

// A signed-in API handler without the login pages (tokens minted by the stand-in).
ApiHandler signed_in_api(std::uint64_t expires_in = 300);

domain::Date day(int y, unsigned m, unsigned d);

// Waits until the stand-in has received a request whose path starts with the prefix.
void wait_for_request(const std::string& path_prefix);

class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override { standin().reset(); }
};

}  // namespace quillbox::abaninja::test
