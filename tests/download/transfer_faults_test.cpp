// Misbehaving peers during a download: PDFs that drip or lie about their length, lists and
// locations that drip. Each ends in bounded time with the request's code; an earlier file
// stays as it was; a slow but steady PDF still completes.
#include <fstream>

#include "engine_fixture.hpp"
#include "net/deadline.hpp"
#include "net/low_speed.hpp"

namespace quillbox::download::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillbox::testing::PdfPace;

// Scaled down for the suite: 4 KiB over 400 ms; small requests get 800 ms.
constexpr net::LowSpeed kTestLowSpeed{400ms, 4096};
constexpr auto kTestDeadline = 800ms;

struct TransferFaults : EngineFixture {
  void SetUp() override {
    EngineFixture::SetUp();
    net::set_low_speed(kTestLowSpeed);
    net::set_small_request_deadline(kTestDeadline);
  }
  void TearDown() override {
    EngineFixture::TearDown();
    net::set_low_speed(net::kLowSpeed);
    net::set_small_request_deadline(net::kSmallRequestDeadline);
  }

  template <class F>
  static auto timed(F&& f) {
    auto start = std::chrono::steady_clock::now();
    auto r = f();
    return std::pair{std::move(r), std::chrono::steady_clock::now() - start};
  }
};

TEST_F(TransferFaults, PdfsThatDripOrLieAboutTheirLengthFailAndKeepTheEarlierFileWhileASlowSteadyOneCompletes) {
  struct Case {
    const char* what;
    std::size_t size;
    PdfPace pace;
    bool done;
  };
  const Case cases[] = {
      {"a byte every 100 ms", 4096, {100ms, 1, std::nullopt}, false},
      {"3000 bytes of an announced 5000", 3000, {std::nullopt, 1, "5000"}, false},
      {"3000 bytes of an announced 10^20", 3000, {std::nullopt, 1, "100000000000000000000"}, false},
      {"200 KiB at some 160 kB/s", 200 * 1024, {50ms, 8 * 1024, std::nullopt}, true},
  };
  const int n = static_cast<int>(std::size(cases));
  sign_in();
  seed_receipts(n);
  auto c = download_config();
  fs::create_directories(receipt_file(c, 1).parent_path());
  for (int i = 1; i <= n; ++i) {
    std::ofstream(receipt_file(c, i)) << "the earlier file";
    PdfAnswer a;
    a.size = cases[i - 1].size;
    pdf.set(receipt_path(i), a);
    pdf.set_pace(receipt_path(i), cases[i - 1].pace);
  }
  auto [done, took] = timed([&] { return wait_done(start(c)); });
  EXPECT_EQ(done["state"], 3);
  EXPECT_EQ(done["status"]["failed"], 3);
  EXPECT_EQ(done["status"]["done"], 1);
  // The drip is the longest: a low-speed window and the progress callback's second, with room.
  EXPECT_LT(took, 3 * (kTestLowSpeed.window + 1s));
  auto id = done["downloadId"].get<std::uint32_t>();
  for (int i = 1; i <= n; ++i) {
    const Case& k = cases[i - 1];
    const std::string number = fmt::format("ER-{:04}", i);
    if (k.done) {
      EXPECT_EQ(read(receipt_file(c, i)), StandinPdf::content(receipt_path(i), k.size)) << k.what;
    } else {
      EXPECT_EQ(read(receipt_file(c, i)), "the earlier file") << k.what;
      auto codes = message_codes(id, number);
      EXPECT_NE(std::find(codes.begin(), codes.end(), "download/fetch-failed"), codes.end()) << k.what;
    }
  }
}

TEST_F(TransferFaults, AListOrALocationThatDripsEndsWithinTheDeadlineWithItsCode) {
  struct Case {
    const char* what;
    std::string path;
    std::string download_code;  // the download's own code when its preparation fails
    std::string document_code;  // else the document's message
  };
  const Case cases[] = {
      {"receipts list", fmt::format("/webapi/accounts/{}/pagination/reports/receipts", kTenant),
       "abaninja/get-receipts-failed", ""},
      {"receipt location", fmt::format("/webapi/accounts/{}/receipts/", kTenant), "", "abaninja/receipt-url-failed"},
  };
  // Only the deadline can end these: a byte each 200 ms keeps above a silence rule.
  net::set_low_speed(net::kLowSpeed);
  for (const Case& k : cases) {
    accounting.reset();
    accounting.set_users({{kUser, kPassword, std::nullopt}});
    accounting.set_modules(kTenant, {"Starter"});
    accounting.set_pdf_base(pdf.base_url());
    sign_in();
    seed_receipts(1);
    // A JSON reply of some hundred bytes at a byte each 200 ms would take a minute.
    accounting.drip(k.path, 200ms);
    auto [done, took] = timed([&] { return wait_done(start(download_config())); });
    EXPECT_EQ(done["state"], 3) << k.what;
    EXPECT_LT(took, 3 * kTestDeadline + 2s) << k.what;
    if (!k.download_code.empty()) {
      EXPECT_EQ(done["code"], k.download_code) << k.what;
    } else {
      auto codes = message_codes(done["downloadId"].get<std::uint32_t>(), "ER-0001");
      EXPECT_EQ(codes, std::vector<std::string>{k.document_code}) << k.what;
    }
  }
}

}  // namespace
}  // namespace quillbox::download::testing
