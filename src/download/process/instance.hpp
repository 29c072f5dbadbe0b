#pragma once
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>

#include "abaninja/api/handler.hpp"
#include "domain/records.hpp"
#include "download/process/path_locks.hpp"
#include "download/process/queue.hpp"
#include "log/error.hpp"
#include "net/http_client.hpp"
#include "swidoc/client.hpp"

namespace quillbox::download {

class WrittenFile;

// One of a download's three workers, with an HTTP client of its own.
class DownloadInstance {
 public:
  DownloadInstance(DownloadQueue queue, domain::DownloadConfig config, abaninja::api::ApiHandler api,
                   swidoc::SwidocClient swidoc, std::shared_ptr<PathLocks> paths);

  // Takes documents until the list is empty, or the token is cancelled after a document.
  void run(std::stop_token token);
  // Locates, fetches, writes and (when the archive mode is on) uploads one document.
  std::expected<void, log::Error> download(const domain::Document& document);

 private:
  // A fetched document: its body in a temporary file, and the hold on its target path.
  struct Fetched {
    std::unique_ptr<WrittenFile> file;
    PathLocks::Hold hold;
  };
  // Locates and fetches the document into a temporary file beside its target; none when the
  // download's cancel cut the transfer.
  std::expected<std::optional<Fetched>, log::Error> transfer(const domain::Document& document);
  // Puts the file in place (flushed first) and, when the archive mode is on, uploads it.
  std::expected<void, log::Error> complete(const domain::Document& document, Fetched fetched);

  DownloadQueue queue_;
  domain::DownloadConfig config_;
  abaninja::api::ApiHandler api_;
  swidoc::SwidocClient swidoc_;
  net::Client client_;
  std::shared_ptr<PathLocks> paths_;
};

}  // namespace quillbox::download
