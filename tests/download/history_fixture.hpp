/*
 * Gives download tests a history database in a temporary folder, sample configurations and
 * documents, and helpers that read results back. The same app and pool serve the code under test
 * and the tests' own SQL, so both see the same rows. Sample documents follow from their index
 * alone, which lets a test rebuild a stored one to look it up.
 */
#pragma once
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "domain/records.hpp"
#include "sqlite/registry.hpp"
#include "sqlite/sql_plugin.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace quillbox::download::testing {

using nlohmann::json;
using quillbox::testing::EmittedEvent;
using quillbox::testing::TempDir;
using quillbox::testing::TestApp;

inline domain::Date ymd(int y, unsigned m, unsigned d) {
  return domain::Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// A history database opened by the real SQL plugin in a fresh configuration folder.
struct HistoryFixture : ::testing::Test {
  // Declared before `app`, whose initializer needs the path; destruction runs in reverse, so the
  // folder outlives both pool and app.
  TempDir dir;
  TestApp app{dir.path()};
  std::shared_ptr<sqlite::Pool> pool;

  void SetUp() override {
    auto plugin = sqlite::make_sql_plugin({{sqlite::kHistoryDb, sqlite::history_migrations()}});
    plugin->setup(app);
    pool = sqlite::resolve_connection(app);
    ASSERT_NE(pool, nullptr);
  }

  // A failed query records a test failure and yields an empty list, so the calling test keeps
  // running.
  std::vector<json> rows(const std::string& query, const std::vector<json>& values = {}) {
    auto r = pool->select(query, values);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r.value_or(std::vector<json>{});
  }
  // Reads a single-column result; -1 marks a missing row, so a failed query cannot pass for a
  // count of zero.
  std::int64_t count(const std::string& query, const std::vector<json>& values = {}) {
    auto r = rows(query, values);
    return r.empty() ? -1 : r[0].begin()->get<std::int64_t>();
  }

  domain::DownloadConfig config(std::string destination = "") const {
    domain::DownloadConfig c;
    c.language = domain::Language::German;
    c.tenant_id = "tenant-1";
    c.tenant_name = "Acme: Rechnungen";
    c.range_from = ymd(2024, 1, 1);
    c.range_to = ymd(2024, 12, 31);
    c.destination = destination.empty() ? (dir.path() / "Archive").string() : destination;
    c.swidoc = domain::SwidocMode::Off;
    return c;
  }

  // Even indexes carry receiver, amount and currency, odd ones leave them unset: document(4) has
  // remote id "1004" and an amount, document(3) has none.
  static domain::Document document(int i, domain::DocumentKind kind = domain::DocumentKind::Receipt) {
    domain::Document d;
    d.uuid = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
    d.kind = kind;
    d.date = ymd(2024, 3, 5);
    d.number = "R-" + std::to_string(i);
    d.remote_id = std::to_string(1000 + i);
    d.file_name = "2024-03-05_R-" + std::to_string(i) + ".pdf";
    if (i % 2 == 0) {
      d.receiver = "Muster AG";
      d.amount = 12.5f;
      d.currency = "CHF";
    }
    return d;
  }
  static std::vector<domain::Document> documents(int n, int first = 0) {
    std::vector<domain::Document> out;
    for (int i = first; i < first + n; ++i) out.push_back(document(i));
    return out;
  }
};

// Accepts no fraction or one of 3, 6 or 9 digits, and insists on "+00:00", so a "Z" suffix fails.
inline bool is_rfc3339_utc(const json& v) {
  static const std::regex re(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  return v.is_string() && std::regex_match(v.get<std::string>(), re);
}

inline std::vector<EmittedEvent> download_events(TestApp& app) {
  std::vector<EmittedEvent> out;
  for (auto& e : app.events())
    if (e.event.starts_with("download_")) out.push_back(e);
  return out;
}

}  // namespace quillbox::download::testing
