#include "download/process/mod.hpp"

#include <mutex>
#include <set>
#include <thread>

#include "download/process/instance.hpp"
#include "download/process/temp_file.hpp"
#include "log/codes.hpp"
#include "shell/core/runtime.hpp"

namespace quillbox::download {
namespace {

std::mutex thread_maker_m;
ThreadMaker thread_maker;

std::thread make_thread(std::function<void()> fn) {
  ThreadMaker maker;
  {
    std::lock_guard l(thread_maker_m);
    maker = thread_maker;
  }
  return maker ? maker(std::move(fn)) : std::thread(std::move(fn));
}
}  // namespace

void set_thread_maker(ThreadMaker maker) {
  std::lock_guard l(thread_maker_m);
  thread_maker = std::move(maker);
}

DownloadProcess::DownloadProcess(DownloadQueue queue, domain::DownloadConfig config, abaninja::api::ApiHandler api,
                                 swidoc::SwidocClient swidoc)
    : queue_(std::move(queue)), config_(std::move(config)), api_(std::move(api)), swidoc_(std::move(swidoc)) {}

std::expected<std::vector<domain::Document>, log::Error> DownloadProcess::prepare() {
  auto documents = api_.get_documents(config_.tenant_id, config_.range_from, config_.range_to);
  if (!documents) return std::unexpected(documents.error());
  if (auto r = create_directory_tree(*documents); !r) return std::unexpected(r.error());
  if (auto r = queue_.persistence().insert_documents(*documents); !r) return std::unexpected(r.error());
  queue_.queue(*documents);
  return documents;
}

std::expected<std::vector<domain::Document>, log::Error> DownloadProcess::recover() {
  // Documents are stored all at once or not at all: none stored means the preparation never
  // finished (killed while listing, or storing failed), so the range is listed again.
  auto stored = queue_.persistence().stored_documents();
  if (!stored) return std::unexpected(stored.error());
  if (*stored == 0) return prepare();
  auto documents = queue_.persistence().recover_documents();
  if (!documents) return std::unexpected(documents.error());
  if (auto r = create_directory_tree(*documents); !r) return std::unexpected(r.error());
  queue_.queue(*documents);
  return documents;
}

std::expected<void, log::Error> DownloadProcess::create_directory_tree(const std::vector<domain::Document>& documents) {
  std::set<std::string> names;
  for (const auto& d : documents) names.insert(d.directory_name(config_));
  for (const auto& name : names) {
    std::filesystem::path dir = config_.destination + "/" + name;
    std::error_code ec;
    // create_directories makes each missing level with 0777 narrowed by the umask.
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(log::capture_error("download/directory-failed", ec));
    // Temporaries of a run that ended mid-write (killed, crashed) are ours to clear.
    remove_stale_temps(dir);
  }
  return {};
}

void DownloadProcess::finish_preparation(const std::expected<std::vector<domain::Document>, log::Error>& prepared,
                                         std::stop_token token) {
  if (!prepared && !token.stop_requested()) {
    queue_.fail(prepared.error().code);
    return;
  }
  // A list request cut by the cancel fails: that is the cancel, not a failure of the download.
  if (token.stop_requested()) {
    // Cancelled while preparing: closed like a run cancelled among the workers.
    (void)queue_.persistence().end_download(true);
    return;
  }
  download(token);
}

void DownloadProcess::prepare_and_download(std::stop_token token) {
  // Every request of the download (lists, locations, PDFs) ends as soon as it is cancelled.
  api_ = api_.with_stop(token);
  finish_preparation(prepare(), token);
}

void DownloadProcess::recover_and_download(std::stop_token token) {
  api_ = api_.with_stop(token);
  finish_preparation(recover(), token);
}

void DownloadProcess::download(std::stop_token token) {
  std::vector<std::thread> workers;
  workers.reserve(kWorkers);
  for (int i = 0; i < kWorkers; ++i) {
    // A worker that fails unexpectedly ends only itself; the others go on.
    bool started = shell::run_guarded("download worker start", [&] {
      auto instance = std::make_shared<DownloadInstance>(queue_, config_, api_, swidoc_, paths_);
      workers.push_back(
          make_thread([instance, token] { shell::run_guarded("download worker", [&] { instance->run(token); }); }));
    });
    if (!started) break;
  }
  for (auto& w : workers) w.join();
  if (workers.empty()) {
    // Nothing was fetched: ending Done (no error counted) would hide that.
    queue_.fail(log::report_error(log::codes::download_worker_failed, "no download worker could be started").code);
    return;
  }
  (void)queue_.persistence().end_download(token.stop_requested());
}

}  // namespace quillbox::download
