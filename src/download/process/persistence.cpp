#include "download/process/persistence.hpp"

#include <filesystem>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "domain/naming.hpp"
#include "download/process/temp_file.hpp"
#include "log/posthog/posthog.hpp"
#include "sqlite/registry.hpp"
#include "sqlite/timestamp.hpp"

namespace quillbox::download {
namespace {

namespace fs = std::filesystem;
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

template <class F>
auto writing(F&& f) {
  std::lock_guard l(history_writes());
  return f();
}

constexpr const char* kEndDocument = "UPDATE documents SET state = ?, ended_at = ? WHERE uuid = ?";
constexpr const char* kEndDownload = "UPDATE downloads SET state = ?, ended_at = ? WHERE id = ?";
constexpr const char* kWithdrawDownload = "DELETE FROM downloads WHERE id = ?";

// The folders where the documents of a download have their temporary files.
std::set<fs::path> document_folders(const std::vector<json>& download_rows, sqlite::Connection& db) {
  std::set<fs::path> folders;
  for (const auto& row : download_rows) {
    auto config = domain::DownloadConfig::from_row(row);
    if (!config) continue;
    auto documents = db.select("SELECT * FROM documents WHERE download_id = ?", {row["id"]});
    if (!documents) continue;
    for (const auto& d : *documents)
      if (auto document = domain::Document::from_row(d))
        folders.insert(fs::path(domain::local_path(*config, *document)).parent_path());
  }
  return folders;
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
                                         std::uint32_t download_id, ClosingWrites writes)
    : app_(&app),
      pool_(std::move(pool)),
      writes_(std::move(writes)),
      status_(std::make_shared<shell::Guarded<DownloadStatus>>()),
      download_id_(download_id) {}

std::expected<DownloadPersistence, log::Error> DownloadPersistence::create(shell::AppHandle& app,
                                                                           const domain::DownloadConfig& config,
                                                                           RetryTimes retry) {
  auto pool = pool_of(app);
  if (!pool) return std::unexpected(pool.error());
  auto r = sql((*pool)->execute(
      "INSERT INTO downloads (started_at, state, tenant_id, tenant_name, range_from, range_to, destination, language, "
      "swidoc) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {sqlite::rfc3339_now(), static_cast<int>(State::Running), config.tenant_id, config.tenant_name,
       domain::format_date(config.range_from), domain::format_date(config.range_to), config.destination,
       static_cast<int>(config.language), static_cast<int>(config.swidoc)}));
  if (!r) return std::unexpected(r.error());
  ClosingWrites writes(*pool, r->last_insert_id, retry);
  auto id = as_id(r->last_insert_id);
  if (!id) {
    // No download can run under an id the commands cannot carry: the row goes again (kept
    // and tried again while the history refuses), so no Running row stays without a download.
    auto error = log::report_error(kSqliteFailed, fmt::format("download id {} does not fit 32 bits", r->last_insert_id));
    (void)writes.write_last(kWithdrawDownload, {r->last_insert_id});
    return std::unexpected(error);
  }
  return DownloadPersistence(app, *pool, *id, std::move(writes));
}

std::expected<std::pair<DownloadPersistence, domain::DownloadConfig>, log::Error> DownloadPersistence::restore(
    shell::AppHandle& app, std::uint32_t download_id, RetryTimes retry) {
  auto pool = pool_of(app);
  if (!pool) return std::unexpected(pool.error());
  auto rows = sql((*pool)->select("SELECT * FROM downloads WHERE id = ?", {download_id}));
  if (!rows) return std::unexpected(rows.error());
  if (rows->size() != 1)
    return std::unexpected(log::report_error(kSqliteFailed, fmt::format("no download with id {}", download_id)));
  auto config = domain::DownloadConfig::from_row(rows->front());
  if (!config) return std::unexpected(log::report_error(kSqliteFailed, config.error()));
  return std::pair{DownloadPersistence(app, *pool, download_id, ClosingWrites(*pool, download_id, retry)),
                   std::move(*config)};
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
  // Written before it is announced while the history takes writes, so the page does not show
  // an end the history lacks; one it refuses is kept and written before the download's end.
  (void)writes_.write(kEndDocument, {static_cast<int>(state), sqlite::rfc3339_now(), document.uuid});
  update_status(document, state);
}

void DownloadPersistence::return_document(const domain::Document& document) {
  (void)writes_.write("UPDATE documents SET state = ?, started_at = NULL WHERE uuid = ?",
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
  record_message(document.uuid, severity, code);
}

void DownloadPersistence::record_message(const std::string& document_uuid, Severity severity, std::string_view code) {
  emit(*app_, "download_message",
       ordered_json{{"downloadId", download_id_},
                    {"documentUuid", document_uuid},
                    {"severity", static_cast<int>(severity)},
                    {"code", code}});
  (void)writes_.write(
      "INSERT INTO messages (download_id, document_uuid, instant, severity, code) VALUES (?, ?, ?, ?, ?)",
      {download_id_, document_uuid, sqlite::rfc3339_now(), static_cast<int>(severity), std::string(code)});
}

std::expected<void, log::Error> DownloadPersistence::close(std::optional<State> fixed, const json& code) {
  auto status = status_->lock();
  // Without a fixed state the error messages of this run decide (failed documents do not).
  State state = fixed ? *fixed : status->errors > 0 ? State::Failed : State::Done;
  // The row first, the event after: the page learns the end the history holds. The row is
  // written only after every earlier statement of the download (its documents' ends), so the
  // history never holds it Done beside a document still Running. When that cannot be done
  // within the retry time, the row stays Running for now (it is written later, or the next
  // start closes it) and the page learns that the download did not end Done.
  auto r = writes_.write_last(kEndDownload, {static_cast<int>(state), sqlite::rfc3339_now(), download_id_});
  State told = r || state != State::Done ? state : State::Failed;
  emit(*app_, "download_done",
       ordered_json{{"status", to_json(*status)},
                    {"downloadId", download_id_},
                    {"state", static_cast<int>(told)},
                    {"code", r ? code : json(kSqliteFailed)}});
  if (!r) return std::unexpected(r.error());
  log::posthog::send_download_ended(download_id_, status->total, status->done, status->errors, status->warnings);
  return {};
}

std::expected<void, log::Error> DownloadPersistence::end_download(bool cancelled) {
  return close(cancelled ? std::optional(State::Cancelled) : std::nullopt, nullptr);
}

void DownloadPersistence::fail_download(std::string_view code) {
  // The reason stays with the download, for the details screen after a restart; it moves no
  // counter (they count this run's documents).
  record_message("", Severity::Error, code);
  (void)close(State::Failed, std::string(code));
}

std::expected<void, log::Error> DownloadPersistence::close_interrupted(shell::AppHandle& app) {
  auto pool = pool_of(app);
  if (!pool) return std::unexpected(pool.error());
  // Only our own process writes these rows and it has just started: whatever is Running was
  // left by a run that was killed, crashed or lost its power.
  std::set<fs::path> folders;
  {
    std::lock_guard writes(history_writes());
    auto closed = (*pool)->with_connection([&](sqlite::Connection& db) -> std::expected<void, log::Error> {
      if (auto r = sql(db.execute("BEGIN IMMEDIATE", {})); !r) return std::unexpected(r.error());
      auto left = sql(db.select("SELECT * FROM downloads WHERE state = ?", {static_cast<int>(State::Running)}));
      if (left) folders = document_folders(*left, db);
      auto downloads = left ? sql(db.execute("UPDATE downloads SET state = ?, ended_at = ? WHERE state = ?",
                                             {static_cast<int>(State::Cancelled), sqlite::rfc3339_now(),
                                              static_cast<int>(State::Running)}))
                            : std::expected<sqlite::ExecResult, log::Error>(std::unexpected(left.error()));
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
    if (!closed) return closed;
  }
  // Their transfers ended with the process; what they wrote is no file of the user's.
  for (const auto& folder : folders) remove_stale_temps(folder);
  return {};
}

DownloadStatus DownloadPersistence::status_snapshot() const { return *status_->lock(); }

}  // namespace quillbox::download
