#include "fixture.hpp"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "log/logger.hpp"
#include "log/posthog/posthog.hpp"

namespace quillbox::abaninja::test {
namespace {

struct Shared {
  std::unique_ptr<testing::StandinAnalytics> analytics;
  std::filesystem::path dir;
};

Shared& shared() {
  static Shared s;
  return s;
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Before anything reads the settings.
    testing::StandinAccounting::process_instance();
    auto& s = shared();
    s.analytics = std::make_unique<testing::StandinAnalytics>();
    ::setenv("QUILLBOX_POSTHOG_URL", s.analytics->base_url().c_str(), 1);
    char pattern[] = "/tmp/qb-abaninja-XXXXXX";
    // mkdtemp writes the chosen name over the X's, hence the writable array instead of a literal.
    s.dir = ::mkdtemp(pattern);
    log::init_logger(s.dir);
    log::posthog::setup_posthog();
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(shared().dir, ec);
  }
};

// GoogleTest takes ownership of the environment and deletes it.
[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

testing::StandinAccounting& standin() { return testing::StandinAccounting::process_instance(); }

void wait_for_request(const std::string& path_prefix) {
  while (standin().requests_to(path_prefix).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
testing::StandinAnalytics& analytics() { return *shared().analytics; }
std::filesystem::path log_file() { return shared().dir / "Quillbox.log"; }

std::string log_text() {
  std::ifstream in(log_file(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

LogMark::LogMark() : offset_(log_text().size()) {}
std::string LogMark::since() const {
  const std::string all = log_text();
  // A log shorter than the mark is returned whole, since substr would throw for an offset beyond
  // the end.
  return offset_ <= all.size() ? all.substr(offset_) : all;
}

ApiHandler signed_in_api(std::uint64_t expires_in) {
  auto oauth = oauth::OAuthClient::init(net::Client{}, oauth::abaninja_config());
  const auto t = standin().issue_tokens(expires_in);
  oauth->apply_response({t.access_token, t.expires_in, t.refresh_token});
  return ApiHandler::init(oauth);
}

domain::Date day(int y, unsigned m, unsigned d) {
  return domain::Date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
}

}  // namespace quillbox::abaninja::test
