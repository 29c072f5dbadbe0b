#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "log/error.hpp"
#include "sqlite/database.hpp"

namespace quillbox::download {

// How long a history write that the database refuses is tried again, and the pause between
// tries. Another program may hold the database past SQLite's busy time-out, or the disk may be
// full for a moment.
struct RetryTimes {
  std::chrono::milliseconds retry_for{10'000};
  std::chrono::milliseconds pause{200};
};

// Our own writes to the history go one at a time: a second writer would otherwise wait in
// SQLite's busy handler, which sleeps whole milliseconds, while a worker holds the list lock or
// a transfer slot.
std::mutex& history_writes();

// The statements that settle what a download did (a document's end or return, a message, the
// download's end or withdrawal), written in the order they were made. One the history refuses
// past its retry time is kept, and a thread of its own goes on trying the kept ones until
// they are written; a later statement is only written after every earlier one, so the history
// never holds a download's end without the ends of its documents. Copies share the list, and
// so does every persistence of one download id (a retry queues behind what its earlier run
// left unwritten).
class ClosingWrites {
 public:
  ClosingWrites(std::shared_ptr<sqlite::Pool> pool, std::int64_t download_id, RetryTimes times);

  // Queues the statement and waits until it is written or the retry time is over. When
  // earlier statements are still kept (the history refuses for now), it is kept behind them
  // at once, without a wait. The failure of the first statement that is kept is reported
  // ("download/sqlite-failed") and answered; while it stands, later ones answer it too.
  std::expected<void, log::Error> write(std::string query, std::vector<nlohmann::json> values);
  // Like write, but always waits up to the retry time for every earlier statement: the
  // download's own end, which must not be announced before it is known whether it holds.
  std::expected<void, log::Error> write_last(std::string query, std::vector<nlohmann::json> values);

 private:
  struct Shared;
  // The one list of a download id of a history, while any persistence of it lives.
  static std::shared_ptr<Shared> shared_for(const std::shared_ptr<sqlite::Pool>& pool, std::int64_t download_id,
                                            RetryTimes times);
  std::expected<void, log::Error> queue_and_wait(std::string query, std::vector<nlohmann::json> values, bool last);
  std::shared_ptr<Shared> shared_;
};

}  // namespace quillbox::download
