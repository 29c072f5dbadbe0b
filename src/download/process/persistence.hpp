#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/records.hpp"
#include "download/process/closing_writes.hpp"
#include "log/error.hpp"
#include "shell/core/app_handle.hpp"
#include "shell/core/fair_mutex.hpp"
#include "sqlite/database.hpp"

namespace quillbox::download {

// States of `downloads` and `documents` rows, severities of `messages` rows.
enum class State : std::uint8_t { Pending = 0, Running = 1, Done = 2, Failed = 3, Cancelled = 4 };
enum class Severity : std::uint8_t { Info = 0, Warning = 1, Error = 2 };

// The counters of one run of a download.
struct DownloadStatus {
  std::uint64_t total = 0;
  std::uint64_t pending = 0;
  std::uint64_t running = 0;
  std::uint64_t failed = 0;
  std::uint64_t done = 0;
  std::uint64_t warnings = 0;
  std::uint64_t errors = 0;
  friend bool operator==(const DownloadStatus&, const DownloadStatus&) = default;
};
nlohmann::ordered_json to_json(const DownloadStatus& s);

inline constexpr std::size_t kInsertChunk = 500;

// Counts a download's progress, writes it to the history and announces it to the page.
// Copies share the counters (one per worker).
class DownloadPersistence {
 public:
  // Inserts the `downloads` row (state Running) and answers the persistence of the new id.
  // `retry`: how long the download's closing statements are tried again.
  static std::expected<DownloadPersistence, log::Error> create(shell::AppHandle& app,
                                                               const domain::DownloadConfig& config,
                                                               RetryTimes retry = {});
  // Reads the `downloads` row of `download_id` back.
  static std::expected<std::pair<DownloadPersistence, domain::DownloadConfig>, log::Error> restore(
      shell::AppHandle& app, std::uint32_t download_id, RetryTimes retry = {});

  // Closes what a run that ended without its process left Running: downloads as Cancelled
  // (ended now), documents back to Pending, and our temporary files in the folders of those
  // downloads' documents removed. Run once at start, before the history is read.
  static std::expected<void, log::Error> close_interrupted(shell::AppHandle& app);

  // Stores every document or, on a failure, none of them.
  std::expected<void, log::Error> insert_documents(const std::vector<domain::Document>& documents);
  // How many documents of this download the history holds.
  std::expected<std::uint64_t, log::Error> stored_documents() const;
  std::expected<std::vector<domain::Document>, log::Error> recover_documents();
  void start_document(const domain::Document& document);
  void end_document(const domain::Document& document, State state);
  // Back to Pending: taken, but not fetched (cancelled in flight).
  void return_document(const domain::Document& document);
  void update_status(const domain::Document& document, State state);
  void insert_message(const domain::Document& document, Severity severity, std::string_view code);
  std::expected<void, log::Error> end_download(bool cancelled);
  // Ends the download Failed with the code that stopped it, kept with the download as an
  // error message that names no document (an empty `document_uuid`).
  void fail_download(std::string_view code);

  std::uint32_t download_id() const { return download_id_; }
  DownloadStatus status_snapshot() const;

 private:
  DownloadPersistence(shell::AppHandle& app, std::shared_ptr<sqlite::Pool> pool, std::uint32_t download_id,
                      ClosingWrites writes);
  std::expected<void, log::Error> close(std::optional<State> fixed, const nlohmann::json& code);
  // Announces a message ("download_message") and records its row; counts nothing.
  void record_message(const std::string& document_uuid, Severity severity, std::string_view code);

  shell::AppHandle* app_;
  std::shared_ptr<sqlite::Pool> pool_;
  ClosingWrites writes_;
  std::shared_ptr<shell::Guarded<DownloadStatus>> status_;
  std::uint32_t download_id_;
};

}  // namespace quillbox::download
