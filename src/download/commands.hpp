#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "domain/records.hpp"
#include "log/error.hpp"
#include "shell/core/app_handle.hpp"

namespace quillbox::download {

// States (AbaninjaStateMutex, DownloadStateMutex, swidoc::SwidocState) are looked up in
// app.states(); the history pool through sqlite::resolve_connection(app).
std::expected<std::uint32_t, log::Error> download_start(shell::AppHandle& app, const domain::DownloadConfig& config);
std::expected<void, log::Error> download_retry(shell::AppHandle& app, std::uint32_t download_id);
void download_cancel(shell::AppHandle& app);
// Refuses (plain text) a file name that is not one plain path component.
std::expected<std::string, std::string> download_path(const domain::Document& document,
                                                      const domain::DownloadConfig& config);

}  // namespace quillbox::download
