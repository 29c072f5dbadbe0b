// bench_download: how long 3,000 documents take with 20 ms added to every request (bound:
// 3,000 x 2 requests x 20 ms / 3 workers = 40 s), and how far apart the peak memory of a
// download of one 1 MB PDF and of one 200 MB PDF lies (each measured in a child process).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>

#include "abaninja/commands.hpp"
#include "abaninja/state.hpp"
#include "download/commands.hpp"
#include "download/state.hpp"
#include "sqlite/registry.hpp"
#include "sqlite/sql_plugin.hpp"
#include "support/standin_accounting.hpp"
#include "support/standin_archive.hpp"
#include "support/standin_pdf.hpp"
#include "support/test_app.hpp"
#include "swidoc/state.hpp"

namespace {

using namespace quillbox;
using quillbox::testing::StandinAccounting;
using quillbox::testing::StandinPdf;

constexpr const char* kTenant = "bench-tenant";

struct Bench {
  StandinAccounting& accounting = StandinAccounting::process_instance();
  StandinPdf pdf;
  quillbox::testing::StandinArchive archive;
  std::filesystem::path root;
  std::unique_ptr<quillbox::testing::TestApp> app;

  Bench() {
    std::random_device rd;
    root = std::filesystem::temp_directory_path() / fmt::format("qb-bench-download-{}{}", rd(), rd());
    std::filesystem::create_directories(root);
    app = std::make_unique<quillbox::testing::TestApp>(root);
    sqlite::make_sql_plugin({{sqlite::kHistoryDb, sqlite::history_migrations()}})->setup(*app);
    app->states().manage<abaninja::AbaninjaStateMutex>();
    app->states().manage<download::DownloadStateMutex>();
    app->states().manage<swidoc::SwidocState>(
        swidoc::SwidocClient::init(swidoc::SwidocOptions{archive.base_url(), "ch.quillbox.bench"}));
    accounting.reset();
    accounting.set_users({{"bench@quillbox.test", "bench", std::nullopt}});
    accounting.set_modules(kTenant, {"Starter"});
    accounting.set_pdf_base(pdf.base_url());
    auto signed_in = abaninja::abaninja_sign_in(app->states().get<abaninja::AbaninjaStateMutex>(),
                                                "bench@quillbox.test", "bench");
    if (!signed_in) throw std::runtime_error("sign-in failed: " + signed_in.error().code);
  }
  // The app is destroyed before its folder is deleted, so nothing it holds there is still in use.
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~Bench() {
    download::download_cancel(*app);
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // Fills the receipts report with n entries whose numbers and dates derive from i. Entry 1 is
  // ER-00001 of 2024-02-02 and entry 3000 is ER-3000 padded to ER-03000, of 2024-01-05. Days stop
  // at 28, so each date exists in its month.
  void seed(int n) {
    std::vector<nlohmann::json> entries;
    for (int i = 1; i <= n; ++i)
      entries.push_back({{"invoice_id", 10000 + i},
                         {"invoice_uuid", fmt::format("b-{}", i)},
                         {"invoice_number", fmt::format("ER-{:05}", i)},
                         {"invoice_date", fmt::format("2024-{:02}-{:02}", 1 + i % 12, 1 + i % 28)},
                         {"receiver", "Papeterie Müller"},
                         {"amount", "10.00"},
                         {"currency_code", "CHF"}});
    accounting.set_report(kTenant, "receipts", std::move(entries));
  }

  // Runs one download to its end; answers the seconds it took and its final payload.
  std::pair<double, nlohmann::json> run() {
    domain::DownloadConfig c;
    c.tenant_id = kTenant;
    c.tenant_name = "Bench AG";
    // The range spans all of 2024, so no seeded date falls outside it.
    c.range_from = domain::Date{std::chrono::year{2024}, std::chrono::January, std::chrono::day{1}};
    c.range_to = domain::Date{std::chrono::year{2024}, std::chrono::December, std::chrono::day{31}};
    c.destination = (root / "Archive").string();
    // The clock starts before the start call, so the time includes whatever that call does itself.
    auto t0 = std::chrono::steady_clock::now();
    auto id = download::download_start(*app, c);
    if (!id) throw std::runtime_error("start failed: " + id.error().code);
    // Only the event carrying this download's id ends the wait. After ten minutes without it the
    // run throws instead of giving a time.
    bool ended = app->wait_for(
        [&](const auto& events) {
          for (auto& e : events)
            if (e.event == "download_done" && e.payload["downloadId"] == *id) return true;
          return false;
        },
        std::chrono::minutes(10));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ended) throw std::runtime_error("download did not end");
    // Comes after the clock was read, so it adds nothing to the measured seconds.
    download::download_cancel(*app);
    return {secs, app->events_named("download_done").back().payload};
  }
};

// The peak is a high-water mark that never falls during a process's life, so two sizes measured in
// one process would hide each other. Linux reports it in kilobytes.
long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The peak includes what the Bench itself needs. That share is about the same for both sizes, so
// it largely cancels out when main subtracts them.
int rss_child(std::size_t size) {
  Bench b;
  b.seed(1);
  quillbox::testing::PdfAnswer a;
  a.size = size;
  b.pdf.set_default(a);
  auto [secs, done] = b.run();
  // A download that ended otherwise must not yield a figure: the exit code 1 makes rss_of answer
  // -1.
  if (done["state"] != 2) {
    std::fprintf(stderr, "download of %zu bytes ended with %s\n", size, done.dump().c_str());
    return 1;
  }
  std::printf("%ld\n", peak_rss_kb());
  return 0;
}

// Starts this program again with --rss and reads the one number rss_child prints. Answers -1 if
// the child can't be started, prints no number or exits with anything but 0.
long rss_of(const char* self, std::size_t size) {
  std::string cmd = fmt::format("'{}' --rss {}", self, size);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  long kb = -1;
  if (std::fscanf(p, "%ld", &kb) != 1) kb = -1;
  if (pclose(p) != 0) return -1;
  return kb;
}

}  // namespace

// Exit codes: 0 when both targets are met, 1 when one is missed or a measurement failed, 2 after
// an exception.
int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::string(argv[1]) == "--rss") return rss_child(std::stoull(argv[2]));

    // The inner block ends the Bench, and with it the app, before the memory children start.
    int status = 0;
    {
      constexpr int kDocuments = 3000;
      const auto kLatency = std::chrono::milliseconds(std::getenv("QB_BENCH_LATENCY_MS") ? std::atoi(std::getenv("QB_BENCH_LATENCY_MS")) : 20);
      Bench b;
      b.seed(kDocuments);
      b.accounting.set_latency(kLatency);
      b.pdf.set_latency(kLatency);
      auto [secs, done] = b.run();
      // 3000 x 2 x 0.020 / 3 gives 40 s, so the ratio limit of 1.15 allows 46 s.
      double bound = kDocuments * 2 * 0.020 / 3;
      double ratio = secs / bound;
      std::printf("download.documents %d\n", kDocuments);
      std::printf("download.done %s\n", done["status"]["done"].dump().c_str());
      std::printf("download.wall_seconds %.2f (bound %.1f, ratio %.3f, target <= 1.15)\n", secs, bound, ratio);
      if (done["status"]["done"] != kDocuments || ratio > 1.15) status = 1;
    }
    // The shifts give 1,048,576 and 209,715,200 bytes.
    long small = rss_of(argv[0], 1 << 20);
    long large = rss_of(argv[0], 200u << 20);
    double apart_mb = (large - small) / 1024.0;
    std::printf("download.peak_rss_kb 1MB=%ld 200MB=%ld (apart %.2f MB, target < 10 MB)\n", small, large, apart_mb);
    // The sign checks are needed besides the difference: a failed large run (-1) would make
    // apart_mb negative and so pass the limit.
    if (small < 0 || large < 0 || apart_mb >= 10.0) status = 1;
    return status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_download: %s\n", e.what());
    return 2;
  }
}
