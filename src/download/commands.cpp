#include "download/commands.hpp"

#include <filesystem>

#include "abaninja/state.hpp"
#include "domain/naming.hpp"
#include "download/process/mod.hpp"
#include "download/state.hpp"
#include "log/posthog/posthog.hpp"
#include "swidoc/state.hpp"

namespace quillbox::download {
namespace {

log::Error login_required() { return log::report_error("abaninja/login-required", "Abaninja user is not signed in"); }

// Takes the task out and waits for it to end (its download closes itself on the way).
void cancel_running(DownloadState& state) {
  if (!state.task) return;
  shell::CancellableTask task = std::move(*state.task);
  state.task.reset();
  task.cancel();
}

// What start and retry share: a copy of the signed-in handler, taken under the accounting
// lock and released at once (no command waits behind a download's start for the accounting
// state), then the download lock with any running download cancelled. That lock is held until
// the command answers, so two downloads never run at once.
struct Launch {
  DownloadStateMutex::Lock running;
  abaninja::api::ApiHandler api;
  swidoc::SwidocClient swidoc;
};

std::expected<Launch, log::Error> launch(shell::AppHandle& app) {
  auto api = app.states().get<abaninja::AbaninjaStateMutex>().lock()->api_handler();
  if (!api) return std::unexpected(login_required());
  auto running = app.states().get<DownloadStateMutex>().lock();
  cancel_running(*running);
  return Launch{std::move(running), std::move(*api), app.states().get<swidoc::SwidocState>().client()};
}

}  // namespace

std::expected<std::uint32_t, log::Error> download_start(shell::AppHandle& app, const domain::DownloadConfig& config) {
  auto l = launch(app);
  if (!l) return std::unexpected(l.error());
  auto persistence = DownloadPersistence::create(app, config, l->running->history_retry);
  if (!persistence) return std::unexpected(persistence.error());
  std::uint32_t id = persistence->download_id();
  log::posthog::send_download_started(id, config);

  auto process = std::make_shared<DownloadProcess>(DownloadQueue(std::move(*persistence)), config, std::move(l->api),
                                                   std::move(l->swidoc));
  l->running->task.emplace("download", [process](std::stop_token token) { process->prepare_and_download(token); });
  return id;
}

std::expected<void, log::Error> download_retry(shell::AppHandle& app, std::uint32_t download_id) {
  auto l = launch(app);
  if (!l) return std::unexpected(l.error());
  auto restored = DownloadPersistence::restore(app, download_id, l->running->history_retry);
  if (!restored) return std::unexpected(restored.error());
  auto& [persistence, config] = *restored;
  log::posthog::send_download_restarted(download_id, config);

  auto process = std::make_shared<DownloadProcess>(DownloadQueue(std::move(persistence)), std::move(config),
                                                   std::move(l->api), std::move(l->swidoc));
  l->running->task.emplace("download retry", [process](std::stop_token token) { process->recover_and_download(token); });
  return {};
}

void download_cancel(shell::AppHandle& app) {
  auto& download_state = app.states().get<DownloadStateMutex>();
  auto running = download_state.lock();
  cancel_running(*running);
}

std::expected<std::string, std::string> download_path(const domain::Document& document,
                                                      const domain::DownloadConfig& config) {
  // The name comes from the page; anything but one plain component would point open and
  // reveal at a file outside the document's folder.
  const std::string& name = document.file_name;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return std::unexpected("invalid args `document` for command `download_path`: fileName must be a single file name, "
                           "without \"/\", not empty, \".\" or \"..\"");
  return std::filesystem::path(domain::local_path(config, document)).string();
}

}  // namespace quillbox::download
