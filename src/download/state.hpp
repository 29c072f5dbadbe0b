#pragma once
#include <optional>

#include "download/process/closing_writes.hpp"
#include "shell/core/fair_mutex.hpp"
#include "shell/core/runtime.hpp"

namespace quillbox::download {

// The one running (or last ended) download's task; empty at start.
struct DownloadState {
  std::optional<shell::CancellableTask> task;
  // How long the history writes of the downloads started here are tried again (suites
  // shorten it).
  RetryTimes history_retry;
};

using DownloadStateMutex = shell::Guarded<DownloadState>;

}  // namespace quillbox::download
