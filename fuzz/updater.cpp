// The update check's reply, read by the real updater plugin from a loopback server that
// answers each check with the input as its body; the answer is written out as the window
// would send it to the page. The download step is never called: an offered address is
// not fetched.
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/window/call_message.hpp"
#include "support/test_app.hpp"

using namespace quillbox;

namespace {

struct Endpoint {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex m;
  std::string body;

  Endpoint() {
    server.set_keep_alive_timeout(5);
    server.set_tcp_nodelay(true);
    server.Get("/_functions/checkUpdate", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard l(m);
      // The plugin reads any type; httplib would compress a JSON one, which costs more per
      // input than all the rest.
      res.set_content(body, "application/octet-stream");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

Endpoint* endpoint = nullptr;
testing::TestApp* app = nullptr;
shell::UpdaterOptions options;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  // Live until the process ends; libFuzzer exits without unwinding the server thread.
  endpoint = new Endpoint();
  const std::filesystem::path root = fuzz::temp_folder("updater");
  app = new testing::TestApp(root);
  options.endpoint = "http://127.0.0.1:" + std::to_string(endpoint->port) +
                     "/_functions/checkUpdate?target={{target}}&arch={{arch}}&version={{current_version}}";
  options.current_version = "2.0.23";
  options.target = "linux";
  options.arch = "x86_64";
  options.install_target = root / "quillbox";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::lock_guard l(endpoint->m);
    endpoint->body.assign(fuzz::as_text(data, size));
  }
  // The plugin keeps every update it offered: a new one now and then bounds that.
  static std::unique_ptr<shell::Plugin> plugin;
  static int checks = 0;
  if (checks++ % 1000 == 0) plugin = shell::make_updater_plugin(options);
  plugin->handle(*app, "check", shell::json::object(), {}, [](shell::Reply r) { (void)shell::envelope(r); });
  return 0;
}
