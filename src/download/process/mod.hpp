#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "abaninja/api/handler.hpp"
#include "domain/records.hpp"
#include "download/process/path_locks.hpp"
#include "download/process/queue.hpp"
#include "log/error.hpp"
#include "swidoc/client.hpp"

namespace quillbox::download {

inline constexpr int kWorkers = 3;

// How a worker's thread is made. Tests put in one that fails, as a system out of threads
// does; empty: std::thread.
using ThreadMaker = std::function<std::thread(std::function<void()>)>;
void set_thread_maker(ThreadMaker maker);

// One download's background work: preparation (or recovery), then three workers.
class DownloadProcess {
 public:
  DownloadProcess(DownloadQueue queue, domain::DownloadConfig config, abaninja::api::ApiHandler api,
                  swidoc::SwidocClient swidoc);

  void prepare_and_download(std::stop_token token);
  void recover_and_download(std::stop_token token);

  std::expected<std::vector<domain::Document>, log::Error> prepare();
  std::expected<std::vector<domain::Document>, log::Error> recover();
  std::expected<void, log::Error> create_directory_tree(const std::vector<domain::Document>& documents);
  void download(std::stop_token token);

  DownloadQueue& queue() { return queue_; }

 private:
  void finish_preparation(const std::expected<std::vector<domain::Document>, log::Error>& prepared,
                          std::stop_token token);

  DownloadQueue queue_;
  domain::DownloadConfig config_;
  abaninja::api::ApiHandler api_;
  swidoc::SwidocClient swidoc_;
  std::shared_ptr<PathLocks> paths_ = std::make_shared<PathLocks>();
};

}  // namespace quillbox::download
