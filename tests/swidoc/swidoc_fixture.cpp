/*
 * Captures what the test process logs and sends as telemetry, and builds the sample data for
 * archive tests. A global gtest environment starts a loopback HTTP server, points telemetry at it
 * and the logger at a temporary folder, and removes that folder at the end. The free functions
 * that read these outputs go through one pointer to the environment, so they need its set-up to
 * have run. Request bodies arrive on server threads, so a mutex guards them and a condition
 * variable wakes waiting tests.
 */
#include "swidoc_fixture.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "domain/naming.hpp"
#include "log/logger.hpp"
#include "log/posthog/posthog.hpp"
#include "shell/core/settings.hpp"

namespace quillbox::testing {
namespace {

std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the X's inside the buffer and returns a pointer into it, so the pattern must
  // be a writable string that lives until the path is built.
  char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  return made;
}

// Logs and telemetry of the whole test process: set up once, before the first test.
class ObservedOutputs : public ::testing::Environment {
 public:
  void SetUp() override {
    root_ = make_temp_dir("qb-swidoc-");
    server_.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard l(m_);
      bodies_.push_back(req.body);
      cv_.notify_all();
      res.set_content("{\"status\":1}", "application/json");
    });
    // Drops idle connections after one second, so a client that keeps its connection open cannot
    // hold up the join in TearDown for long.
    server_.set_keep_alive_timeout(1);
    int port = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Telemetry goes only to this loopback sink.
    ::setenv("QUILLBOX_POSTHOG_URL", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    log::init_logger(root_ / "logs");
    log::posthog::setup_posthog();
  }
  void TearDown() override {
    server_.stop();
    if (thread_.joinable()) thread_.join();
    // With an error code, a folder that cannot be removed does not throw during tear-down.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::filesystem::path log_file() const { return root_ / "logs" / (shell::settings().product_name + ".log"); }
  std::vector<std::string> bodies() {
    std::lock_guard l(m_);
    return bodies_;
  }
  bool wait_for(const std::string& needle, int timeout_ms) {
    std::unique_lock l(m_);
    // The predicate is checked before the first wait, so a body that arrived before the call
    // counts too. On timeout the result is false.
    return cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] {
      for (const auto& b : bodies_)
        if (b.find(needle) != std::string::npos) return true;
      return false;
    });
  }

 private:
  std::filesystem::path root_;
  httplib::Server server_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> bodies_;
};

// Registered during static initialisation, before the tests run. gtest owns the environment and
// deletes it; this pointer just borrows it.
ObservedOutputs* const outputs =
    static_cast<ObservedOutputs*>(::testing::AddGlobalTestEnvironment(new ObservedOutputs));

}  // namespace

std::string log_text() {
  // Pushes buffered lines to the file first, or the newest ones could be missing from the text.
  log::flush();
  std::ifstream in(outputs->log_file(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> telemetry_bodies() { return outputs->bodies(); }

bool wait_for_telemetry(const std::string& needle, int timeout_ms) { return outputs->wait_for(needle, timeout_ms); }

std::string unique_service() {
  static std::atomic<int> n{0};
  static const unsigned salt = std::random_device{}();
  // The salt separates test processes that share a keyring, the counter separates calls within one
  // process.
  return "ch.quillbox.test." + std::to_string(salt) + "." + std::to_string(++n);
}

int closed_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

domain::DownloadConfig example_config(domain::Language language, std::string destination, domain::SwidocMode mode) {
  domain::DownloadConfig c;
  c.language = language;
  c.tenant_id = "tenant-1";
  c.tenant_name = "Demo Ltd";
  c.range_from = std::chrono::year{2024} / 1 / 1;
  c.range_to = std::chrono::year{2024} / 12 / 31;
  c.destination = std::move(destination);
  c.swidoc = mode;
  return c;
}

domain::Document example_document(std::string number) {
  domain::Document d;
  d.uuid = "2f1c0b9e-6a7d-4e43-9f0e-2d8c1a5b7e10";
  d.kind = domain::DocumentKind::Invoice;
  d.date = std::chrono::year{2024} / 3 / 1;
  d.number = std::move(number);
  d.receiver = "Sample Corp";
  d.amount = 123.4f;
  d.currency = "CHF";
  // Reads d.number because the parameter has been moved from: R-1001 gives inv-R-1001.
  d.remote_id = "inv-" + d.number;
  d.file_name = domain::generate_file_name(d.date, d.number, d.receiver);
  return d;
}

void write_document_file(const domain::DownloadConfig& config, const domain::Document& document,
                         const std::string& bytes) {
  std::filesystem::path path = domain::local_path(config, document);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A failed ASSERT leaves just this function, so a derived SetUp must check HasFatalFailure()
// before it touches the keyring.
void PrivateKeyringTest::SetUp() {
  const char* flag = std::getenv("QB_PRIVATE_KEYRING");
  ASSERT_TRUE(flag != nullptr && std::string(flag) == "1")
      << "run this suite through tests/support/with-keyring.sh (ctest does): it stores secrets in a keyring";
}

}  // namespace quillbox::testing
