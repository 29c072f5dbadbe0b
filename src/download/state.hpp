#pragma once
#include <optional>

#include "shell/core/fair_mutex.hpp"
#include "shell/core/runtime.hpp"

namespace quillbox::download {

// The one running (or last ended) download's task; empty at start.
struct DownloadState {
  std::optional<shell::CancellableTask> task;
};

using DownloadStateMutex = shell::Guarded<DownloadState>;

}  // namespace quillbox::download
