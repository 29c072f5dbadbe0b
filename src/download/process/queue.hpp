#pragma once
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/records.hpp"
#include "download/process/persistence.hpp"
#include "shell/core/fair_mutex.hpp"

namespace quillbox::download {

// The documents of a download still to fetch, shared by its workers, and their door to the
// persistence. Copies share the list and the counters. Lock order: list, then counters.
class DownloadQueue {
 public:
  explicit DownloadQueue(DownloadPersistence persistence);

  void queue(std::vector<domain::Document> documents);
  // Removes the last document and marks it Running while the list is still locked.
  std::optional<domain::Document> steal();
  void ret(const domain::Document& document, State state);
  // A taken document that was not fetched after all (its transfer was cancelled): Pending again.
  void put_back(const domain::Document& document);
  void report(const domain::Document& document, Severity severity, std::string_view code);
  void fail(std::string_view code);

  DownloadPersistence& persistence() { return persistence_; }
  std::size_t remaining() const;

 private:
  DownloadPersistence persistence_;
  std::shared_ptr<shell::Guarded<std::vector<domain::Document>>> documents_;
};

}  // namespace quillbox::download
