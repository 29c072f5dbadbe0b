#include "download/process/persistence.hpp"

#include <atomic>
#include <mutex>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "log/posthog/posthog.hpp"
#include "sqlite/registry.hpp"
#include "sqlite/timestamp.hpp"

namespace quillbox::download {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
constexpr std::string_view kSqliteFailed = "download/sqlite-failed";

constexpr const char* kInsertDocumentsHead =
    "INSERT INTO documents (uuid, download_id, remote_id, kind, date, file_name, number, receiver, amount, currency, "
    "state) VALUES ";
constexpr const char* kDocumentGroup = "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

std::expected<std::shared_ptr<sqlite::Pool>, log::Error> pool_of(shell::AppHandle& app) {
  auto pool = sqlite::resolve_connection(app);
  if (!pool) return std::unexpected(log::report_error(kSqliteFailed, "database sqlite:default.db is not loaded"));
  return pool;
}

template <class T>
std::expected<T, log::Error> sql(std::expected<T, sqlite::SqlError>&& r) {
  return log::capture(std::move(r), kSqliteFailed);
}

void emit(shell::AppHandle& app, const std::string& event, const ordered_json& payload) {
  try {
    app.emit(event, payload);
  } catch (...) {
    // An event that cannot be emitted is dropped.
  }
}

// Our own writes to the history go one at a time: a second writer would otherwise wait in
// SQLite's busy handler, which sleeps whole milliseconds, while a worker holds the list lock or
// a transfer slot. Never destroyed: threads may still write while the process exits.
std::mutex& history_writes() {
  static auto* m = new std::mutex;
  return *m;
}

template <class F>
auto writing(F&& f) {
  std::lock_guard l(history_writes());
  return f();
}

// How long a closing statement (a document's or the download's end) is tried again: another
// program may hold the database past the busy time-out, or the disk may be full for a moment.
constexpr std::chrono::milliseconds kCloseRetryFor{10'000};
// The pause between two tries.
constexpr std::chrono::milliseconds kCloseRetryPause{200};
std::atomic<std::int64_t> close_retry_for_ms{kCloseRetryFor.count()};

// Runs a closing statement until it succeeds or the retry time is over; reports only the last
// failure.
std::expected<sqlite::ExecResult, log::Error> execute_closing(sqlite::Pool& pool, std::string_view query,
                                                              const std::vector<json>& values) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(close_retry_for_ms.load(std::memory_order_relaxed));
  for (;;) {
    auto r = writing([&] { return pool.execute(query, values); });
    if (r) return *r;
    if (std::chrono::steady_clock::now() + kCloseRetryPause >= deadline) return sql(std::move(r));
    std::this_thread::sleep_for(kCloseRetryPause);
  }
}

std::optional<std::uint32_t> as_id(std::int64_t row_id) {
  if (row_id < 0 || row_id > static_cast<std::int64_t>(UINT32_MAX)) return std::nullopt;
  return static_cast<std::uint32_t>(row_id);
}

}  // namespace

ordered_json to_json(const DownloadStatus& s) {
  return ordered_json{{"total", s.total},   {"pending", s.pending},   {"running", s.running}, {"failed", s.failed},
                      {"done", s.done},     {"warnings", s.warnings}, {"errors", s.errors}};
}

DownloadPersistence::DownloadPersistence(shell::AppHandle& app, std::shared_ptr<sqlite::Pool> pool,
                                         std::uint32_t download_id)
    : app_(&app),
      pool_(std::move(pool)),
      status_(std::make_shared<shell::Guarded<DownloadStatus>>()),
      download_id_(download_id) {}

std::expected<DownloadPersistence, log::Error> DownloadPersistence::create(shell::AppHandle& app,
                                                                           const domain::DownloadConfig& config) {
  auto pool = pool_of(app);
  if (!pool) return std::unexpected(pool.error());
  auto r = sql((*pool)->execute(
      "INSERT INTO downloads (started_at, state, tenant_id, tenant_name, range_from, range_to, destination, language, "
      "swidoc) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {sqlite::rfc3339_now(), static_cast<int>(State::Running), config.tenant_id, config.tenant_name,
       domain::format_date(config.range_from), domain::format_date(config.range_to), config.destination,
       static_cast<int>(config.language), static_cast<int>(config.swidoc)}));
  if (!r) return std::unexpected(r.error());
  auto id = as_id(r->last_insert_id);
  if (!id) {
    // No download can run under an id the commands cannot carry: the row goes again, or, if
    // it cannot, is closed as failed, so no Running row is left behind.
    auto error = log::report_error(kSqliteFailed, fmt::format("download id {} does not fit 32 bits", r->last_insert_id));
    if (!(*pool)->execute("DELETE FROM downloads WHERE id = ?", {r->last_insert_id}))
      (void)execute_closing(**pool, "UPDATE downloads SET state = ?, ended_at = ? WHERE id = ?",
                            {static_cast<int>(State::Failed), sqlite::rfc3339_now(), r->last_insert_id});
    return std::unexpected(error);
  }
  return DownloadPersistence(app, *pool, *id);
}

std::expected<std::pair<DownloadPersistence, domain::DownloadConfig>, log::Error> DownloadPersistence::restore(
    shell::AppHandle& app, std::uint32_t download_id) {
  auto pool = pool_of(app);
  if (!pool) return std::unexpected(pool.error());
  auto rows = sql((*pool)->select("SELECT * FROM downloads WHERE id = ?", {download_id}));
  if (!rows) return std::unexpected(rows.error());
  if (rows->size() != 1)
    return std::unexpected(log::report_error(kSqliteFailed, fmt::format("no download with id {}", download_id)));
  auto config = domain::DownloadConfig::from_row(rows->front());
  if (!config) return std::unexpected(log::report_error(kSqliteFailed, config.error()));
  return std::pair{DownloadPersistence(app, *pool, download_id), std::move(*config)};
}

std::expected<void, log::Error> DownloadPersistence::insert_documents(const std::vector<domain::Document>& documents) {
  auto status = status_->lock();
  status->total += documents.size();
  status->pending += documents.size();
  if (documents.empty()) return {};
  // All chunks in one transaction: a download has either every document of its range stored
  // or none, so a retry knows whether it must list again (it does when none is stored).
  std::lock_guard writes(history_writes());
  return pool_->with_connection([&](sqlite::Connection& db) -> std::expected<void, log::Error> {
    if (auto r = sql(db.execute("BEGIN IMMEDIATE", {})); !r) return std::unexpected(r.error());
    for (std::size_t start = 0; start < documents.size(); start += kInsertChunk) {
      std::size_t end = std::min(documents.size(), start + kInsertChunk);
      std::string query = kInsertDocumentsHead;
      std::vector<json> values;
      values.reserve((end - start) * 11);
      for (std::size_t i = start; i < end; ++i) {
        const auto& d = documents[i];
        if (i != start) query += ", ";
        query += kDocumentGroup;
        values.push_back(d.uuid);
        values.push_back(download_id_);
        values.push_back(d.remote_id);
        values.push_back(static_cast<int>(d.kind));
        values.push_back(domain::format_date(d.date));
        values.push_back(d.file_name);
        values.push_back(d.number);
        values.push_back(d.receiver ? json(*d.receiver) : json(nullptr));
        values.push_back(d.amount ? json(static_cast<double>(*d.amount)) : json(nullptr));
        values.push_back(d.currency ? json(*d.currency) : json(nullptr));
        values.push_back(static_cast<int>(State::Pending));
      }
      if (auto r = sql(db.execute(query, values)); !r) {
        (void)db.execute("ROLLBACK", {});
        return std::unexpected(r.error());
      }
    }
    if (auto r = sql(db.execute("COMMIT", {})); !r) {
      (void)db.execute("ROLLBACK", {});
      return std::unexpected(r.error());
    }
    return {};
  });
}

std::expected<std::uint64_t, log::Error> DownloadPersistence::stored_documents() const {
  auto rows = sql(pool_->select("SELECT count(*) AS n FROM documents WHERE download_id = ?", {download_id_}));
  if (!rows) return std::unexpected(rows.error());
  if (rows->size() != 1 || !(*rows)[0]["n"].is_number_integer())
    return std::unexpected(log::report_error(kSqliteFailed, "document count unreadable"));
  return (*rows)[0]["n"].get<std::uint64_t>();
}

std::expected<std::vector<domain::Document>, log::Error> DownloadPersistence::recover_documents() {
  auto rows = sql(pool_->select("SELECT * FROM documents WHERE download_id = ? AND state != ?",
                                {download_id_, static_cast<int>(State::Done)}));
  if (!rows) return std::unexpected(rows.error());
  std::vector<domain::Document> documents;
  documents.reserve(rows->size());
  for (const auto& row : *rows) {
    auto d = domain::Document::from_row(row);
    if (!d) return std::unexpected(log::report_error(kSqliteFailed, d.error()));
    documents.push_back(std::move(*d));
  }
  auto status = status_->lock();
  status->total += documents.size();
  status->pending += documents.size();
  return documents;
}

void DownloadPersistence::start_document(const domain::Document& document) {
  update_status(document, State::Running);
  (void)sql(writing([&] {
    return pool_->execute("UPDATE documents SET state = ?, started_at = ? WHERE uuid = ?",
                          {static_cast<int>(State::Running), sqlite::rfc3339_now(), document.uuid});
  }));
}

void DownloadPersistence::end_document(const domain::Document& document, State state) {
  // Written before it is announced, so the page never shows an end the history lacks.
  (void)execute_closing(*pool_, "UPDATE documents SET state = ?, ended_at = ? WHERE uuid = ?",
                        {static_cast<int>(state), sqlite::rfc3339_now(), document.uuid});
  update_status(document, state);
}

void DownloadPersistence::return_document(const domain::Document& document) {
  (void)execute_closing(*pool_, "UPDATE documents SET state = ?, started_at = NULL WHERE uuid = ?",
                        {static_cast<int>(State::Pending), document.uuid});
  update_status(document, State::Pending);
}

void DownloadPersistence::update_status(const domain::Document& document, State state) {
  auto status = status_->lock();
  // Saturating moves: a count never wraps even if a caller moves a document twice.
  auto dec = [](std::uint64_t& v) { v = v > 0 ? v - 1 : 0; };
  switch (state) {
    case State::Running:
      dec(status->pending);
      ++status->running;
      break;
    case State::Done:
      dec(status->running);
      ++status->done;
      break;
    case State::Failed:
      dec(status->running);
      ++status->failed;
      break;
    case State::Pending:
      dec(status->running);
      ++status->pending;
      break;
    default:
      break;
  }
  emit(*app_, "download_status",
       ordered_json{{"status", to_json(*status)},
                    {"downloadId", download_id_},
                    {"documentUuid", document.uuid},
                    {"state", static_cast<int>(state)}});
}

void DownloadPersistence::insert_message(const domain::Document& document, Severity severity, std::string_view code) {
  {
    auto status = status_->lock();
    if (severity == Severity::Warning)
      ++status->warnings;
    else if (severity != Severity::Info)
      ++status->errors;
  }
  emit(*app_, "download_message",
       ordered_json{{"downloadId", download_id_},
                    {"documentUuid", document.uuid},
                    {"severity", static_cast<int>(severity)},
                    {"code", code}});
  (void)sql(writing([&] {
    return pool_->execute(
      "INSERT INTO messages (download_id, document_uuid, instant, severity, code) VALUES (?, ?, ?, ?, ?)",
      {download_id_, document.uuid, sqlite::rfc3339_now(), static_cast<int>(severity), std::string(code)});
  }));
}

std::expected<void, log::Error> DownloadPersistence::close(std::optional<State> fixed, const json& code) {
  auto status = status_->lock();
  // Without a fixed state the error messages of this run decide (failed documents do not).
  State state = fixed ? *fixed : status->errors > 0 ? State::Failed : State::Done;
  // The row first, the event after: the page learns the end the history holds. When the row
  // cannot be closed at all, the page learns that the download failed on the database.
  auto r = execute_closing(*pool_, "UPDATE downloads SET state = ?, ended_at = ? WHERE id = ?",
                           {static_cast<int>(state), sqlite::rfc3339_now(), download_id_});
  emit(*app_, "download_done",
       ordered_json{{"status", to_json(*status)},
                    {"downloadId", download_id_},
                    {"state", static_cast<int>(r ? state : State::Failed)},
                    {"code", r ? code : json(kSqliteFailed)}});
  if (!r) return std::unexpected(r.error());
  log::posthog::send_download_ended(download_id_, status->total, status->done, status->errors, status->warnings);
  return {};
}

std::expected<void, log::Error> DownloadPersistence::end_download(bool cancelled) {
  return close(cancelled ? std::optional(State::Cancelled) : std::nullopt, nullptr);
}

void DownloadPersistence::fail_download(std::string_view code) { (void)close(State::Failed, std::string(code)); }

std::expected<void, log::Error> DownloadPersistence::close_interrupted(shell::AppHandle& app) {
  auto pool = pool_of(app);
  if (!pool) return std::unexpected(pool.error());
  // Only our own process writes these rows and it has just started: whatever is Running was
  // left by a run that was killed, crashed or lost its power.
  std::lock_guard writes(history_writes());
  auto closed = (*pool)->with_connection([](sqlite::Connection& db) -> std::expected<void, log::Error> {
    if (auto r = sql(db.execute("BEGIN IMMEDIATE", {})); !r) return std::unexpected(r.error());
    auto downloads = sql(db.execute("UPDATE downloads SET state = ?, ended_at = ? WHERE state = ?",
                                    {static_cast<int>(State::Cancelled), sqlite::rfc3339_now(),
                                     static_cast<int>(State::Running)}));
    auto documents = downloads ? sql(db.execute("UPDATE documents SET state = ? WHERE state = ?",
                                                {static_cast<int>(State::Pending), static_cast<int>(State::Running)}))
                               : downloads;
    auto commit = documents ? sql(db.execute("COMMIT", {})) : documents;
    if (!commit) {
      (void)db.execute("ROLLBACK", {});
      return std::unexpected(commit.error());
    }
    return {};
  });
  return closed;
}

void set_close_retry_limit(std::chrono::milliseconds limit) {
  close_retry_for_ms.store(limit.count(), std::memory_order_relaxed);
}

DownloadStatus DownloadPersistence::status_snapshot() const { return *status_->lock(); }

}  // namespace quillbox::download
