#include "download/process/closing_writes.hpp"

#include <deque>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "log/codes.hpp"
#include "shell/core/runtime.hpp"

namespace quillbox::download {
namespace {

struct Statement {
  std::string query;
  std::vector<nlohmann::json> values;
};

}  // namespace

std::mutex& history_writes() {
  // Never destroyed: threads may still write while the process exits.
  static auto* m = new std::mutex;
  return *m;
}

struct ClosingWrites::Shared {
  std::shared_ptr<sqlite::Pool> pool;
  RetryTimes times;

  std::mutex m;
  std::deque<Statement> kept;
  std::uint64_t made = 0;     // statements queued so far
  std::uint64_t written = 0;  // of those, written (always the oldest ones)
  // Set once a statement was kept past its retry time, until the list is written out.
  std::optional<log::Error> refused;
  sqlite::SqlError last_error;

  // Writes the list from its oldest statement on, up to the first the history refuses.
  // Answers whether the list is empty. The caller holds history_writes().
  bool flush() {
    for (;;) {
      Statement next;
      {
        std::lock_guard l(m);
        if (kept.empty()) return true;
        next = kept.front();
      }
      auto r = pool->execute(next.query, next.values);
      std::lock_guard l(m);
      if (!r) {
        last_error = r.error();
        return false;
      }
      kept.pop_front();
      ++written;
    }
  }

  // Goes on trying the kept statements after their writers have given up, until the list is
  // empty; the download may have ended, and nothing else would write them.
  // Answers whether that thread runs.
  static bool keep_trying(const std::shared_ptr<Shared>& s) {
    try {
      std::thread([s] {
        shell::run_guarded("history writes", [&] {
          for (;;) {
            std::chrono::milliseconds pause;
            {
              std::lock_guard l(s->m);
              pause = s->times.pause;
            }
            std::this_thread::sleep_for(pause);
            {
              std::lock_guard w(history_writes());
              if (!s->flush()) continue;
            }
            std::lock_guard l(s->m);
            if (s->kept.empty()) {
              s->refused.reset();
              return;
            }
          }
        });
      }).detach();
      return true;
    } catch (const std::system_error&) {
      // No thread to be had: each later statement of the download tries the kept ones first.
      return false;
    }
  }
};

std::shared_ptr<ClosingWrites::Shared> ClosingWrites::shared_for(const std::shared_ptr<sqlite::Pool>& pool,
                                                                 std::int64_t download_id, RetryTimes times) {
  static auto* m = new std::mutex;
  static auto* lists = new std::map<std::pair<const sqlite::Pool*, std::int64_t>, std::weak_ptr<ClosingWrites::Shared>>;
  std::lock_guard l(*m);
  std::erase_if(*lists, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = (*lists)[{pool.get(), download_id}];
  if (auto s = slot.lock()) {
    std::lock_guard sl(s->m);
    s->times = times;
    return s;
  }
  auto s = std::make_shared<ClosingWrites::Shared>();
  s->pool = pool;
  s->times = times;
  slot = s;
  return s;
}

ClosingWrites::ClosingWrites(std::shared_ptr<sqlite::Pool> pool, std::int64_t download_id, RetryTimes times)
    : shared_(shared_for(pool, download_id, times)) {}

std::expected<void, log::Error> ClosingWrites::write(std::string query, std::vector<nlohmann::json> values) {
  return queue_and_wait(std::move(query), std::move(values), false);
}

std::expected<void, log::Error> ClosingWrites::write_last(std::string query, std::vector<nlohmann::json> values) {
  return queue_and_wait(std::move(query), std::move(values), true);
}

std::expected<void, log::Error> ClosingWrites::queue_and_wait(std::string query, std::vector<nlohmann::json> values,
                                                              bool last) {
  Shared& s = *shared_;
  std::uint64_t seq;
  RetryTimes times;
  {
    std::lock_guard l(s.m);
    seq = s.made++;
    s.kept.push_back({std::move(query), std::move(values)});
    times = s.times;
  }
  const auto deadline = std::chrono::steady_clock::now() + times.retry_for;
  auto over = [&] { return std::chrono::steady_clock::now() + times.pause >= deadline; };
  for (;;) {
    {
      std::unique_lock l(s.m);
      if (s.written > seq) return {};
      if (s.refused) {
        // The history refuses for now and the lane is on it: a worker does not wait for it;
        // the download's end waits for it up to the retry time.
        if (!last || over()) return std::unexpected(*s.refused);
      } else {
        l.unlock();
        std::lock_guard w(history_writes());
        l.lock();
        // Another writer may have given up while this one waited for our writes.
        if (s.refused) continue;
        l.unlock();
        s.flush();
        l.lock();
        if (s.written > seq) return {};
        // Decided while our writes are still held, so the other writers waiting for them
        // find the statements kept and do not try again themselves.
        if (over()) {
          auto error = log::capture_error(log::codes::download_sqlite_failed, s.last_error);
          if (Shared::keep_trying(shared_)) s.refused = error;
          return std::unexpected(error);
        }
      }
    }
    std::this_thread::sleep_for(times.pause);
  }
}

}  // namespace quillbox::download
