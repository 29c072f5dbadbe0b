#pragma once
#include <fstream>
#include <iterator>
#include <map>

#include <fmt/format.h>

#include "abaninja/commands.hpp"
#include "abaninja/state.hpp"
#include "download/commands.hpp"
#include "download/state.hpp"
#include "history_fixture.hpp"
#include "support/standin_accounting.hpp"
#include "support/standin_archive.hpp"
#include "support/standin_pdf.hpp"
#include "swidoc/state.hpp"

namespace quillbox::download::testing {

using quillbox::testing::FixedAnswer;
using quillbox::testing::PdfAnswer;
using quillbox::testing::StandinAccounting;
using quillbox::testing::StandinArchive;
using quillbox::testing::StandinPdf;

inline constexpr const char* kTenant = "7a0c1d2e-0000-4000-8000-00000000aaaa";
inline constexpr const char* kUser = "anna@example.test";
inline constexpr const char* kPassword = "pw-anna";

// The whole engine against loopback stand-ins: accounting API, PDF host, archive.
struct EngineFixture : HistoryFixture {
  StandinAccounting& accounting = StandinAccounting::process_instance();
  StandinPdf pdf;
  StandinArchive archive;

  void SetUp() override {
    HistoryFixture::SetUp();
    accounting.reset();
    accounting.set_users({{kUser, kPassword, std::nullopt}});
    accounting.set_modules(kTenant, {"Starter"});
    accounting.set_pdf_base(pdf.base_url());
    app.states().manage<abaninja::AbaninjaStateMutex>();
    app.states().manage<DownloadStateMutex>();
    app.states().manage<swidoc::SwidocState>(
        swidoc::SwidocClient::init(swidoc::SwidocOptions{archive.base_url(), "ch.quillbox.test"}));
  }
  // Runs before the members are destroyed. Without it a worker could still be talking to the PDF
  // host or the archive while they go away.
  void TearDown() override { download_cancel(app); }

  abaninja::AbaninjaStateMutex& abaninja_state() { return app.states().get<abaninja::AbaninjaStateMutex>(); }

  void sign_in() {
    // A failing ASSERT leaves just this helper, not the test that called it; the test goes on
    // without a session.
    auto r = abaninja::abaninja_sign_in(abaninja_state(), kUser, kPassword);
    ASSERT_TRUE(r.has_value()) << r.error().code;
    ASSERT_EQ(*r, "done");
  }

  // Receipts number 1..n (remote ids 5001..), dated in March 2024.
  static nlohmann::json receipt(int i) {
    // Receipt 1 gets id 5001, number ER-0001 and the date 2024-03-02. The day is 1 + i % 28, so it
    // stays between 1 and 28 and repeats for large i, while id and number remain unique.
    return {{"invoice_id", 5000 + i},
            {"invoice_uuid", fmt::format("rcp-{}", i)},
            {"invoice_number", fmt::format("ER-{:04}", i)},
            {"invoice_date", fmt::format("2024-03-{:02}", 1 + i % 28)},
            {"receiver", "Papeterie Müller"},
            {"amount", "10.50"},
            {"currency_code", "CHF"}};
  }
  void seed_receipts(int n) {
    std::vector<nlohmann::json> entries;
    for (int i = 1; i <= n; ++i) entries.push_back(receipt(i));
    accounting.set_report(kTenant, "receipts", std::move(entries));
  }
  // The PDF host's path of receipt i.
  static std::string receipt_path(int i) { return fmt::format("/pdf/receipt/{}/{}.pdf", kTenant, 5000 + i); }

  domain::DownloadConfig download_config(domain::SwidocMode mode = domain::SwidocMode::Off) const {
    auto c = config();
    c.tenant_id = kTenant;
    c.tenant_name = "Muster AG";
    c.swidoc = mode;
    return c;
  }

  std::uint32_t start(const domain::DownloadConfig& c) {
    auto id = download_start(app, c);
    // Records a failure without stopping, because ASSERT cannot be used in a function that returns
    // a value. The caller then gets 0 as the id.
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().code);
    return id.value_or(0);
  }

  // Waits for the n-th "download_done" of a download and answers its payload.
  nlohmann::json wait_done(std::uint32_t id, std::size_t n = 1) {
    // Counts over all events since the test began. A retry keeps the id of its download, so its
    // end is found with n = 2, and that of a second retry with n = 3.
    auto matching = [&](const std::vector<EmittedEvent>& events) {
      std::size_t k = 0;
      for (auto& e : events)
        if (e.event == "download_done" && e.payload["downloadId"] == id) ++k;
      return k;
    };
    bool ok = app.wait_for([&](const std::vector<EmittedEvent>& ev) { return matching(ev) >= n; },
                           std::chrono::seconds(30));
    EXPECT_TRUE(ok) << "download " << id << " did not end";
    // The row is closed right after the event; waiting for the task makes it visible.
    if (ok) download_cancel(app);
    std::size_t k = 0;
    // k goes up just for events that match, since the increment stands last in the condition.
    for (auto& e : app.events())
      if (e.event == "download_done" && e.payload["downloadId"] == id && ++k == n) return e.payload;
    return {};
  }

  json download_row(std::uint32_t id) {
    auto r = rows("SELECT * FROM downloads WHERE id = ?", {id});
    return r.empty() ? json() : r[0];
  }
  std::map<std::string, int> document_states(std::uint32_t id) {
    // Keyed by document number, so two documents with the same number would show up as one entry.
    std::map<std::string, int> out;
    for (auto& r : rows("SELECT number, state FROM documents WHERE download_id = ?", {id}))
      out[r["number"].get<std::string>()] = r["state"].get<int>();
    return out;
  }
  std::vector<std::string> message_codes(std::uint32_t id, const std::string& number) {
    // Sorted by message id, which lets a test compare the order in which warnings and errors were
    // stored.
    std::vector<std::string> out;
    for (auto& r : rows("SELECT m.code FROM messages m JOIN documents d ON d.uuid = m.document_uuid WHERE "
                        "m.download_id = ? AND d.number = ? ORDER BY m.id",
                        {id, number}))
      out.push_back(r["code"]);
    return out;
  }
  // The file of receipt i for a configuration (the naming rules).
  std::filesystem::path receipt_file(const domain::DownloadConfig& c, int i) {
    // Tenant name, year and supplier folder are fixed, so this fits configurations from
    // download_config. Receipt 1 gives 2024-03-02_ER-0001_Papeterie Müller.pdf.
    return std::filesystem::path(c.destination) / "Muster AG" / "2024" / "Suppliers" /
           fmt::format("2024-03-{:02}_ER-{:04}_Papeterie Müller.pdf", 1 + i % 28, i);
  }
  static std::string read(const std::filesystem::path& p) {
    // A file that cannot be opened reads as an empty string, so a test for an empty file must also
    // check that it exists.
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
};

}  // namespace quillbox::download::testing
