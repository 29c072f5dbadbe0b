#include "download/process/instance.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "domain/naming.hpp"
#include "net/url.hpp"

namespace quillbox::download {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kFetchFailed = "download/fetch-failed";
constexpr std::string_view kWriteFailed = "download/write-failed";
constexpr std::string_view kFileOverwritten = "download/file-overwritten";
constexpr std::string_view kAlreadyArchived = "swidoc/file-already-exists";

std::error_code last_error() { return {errno, std::system_category()}; }

// A short name, so that a target name near the file-system limit still gets its temporary.
fs::path temp_beside(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  return target.parent_path() / fmt::format(".quillbox-{}-{}.part", ::getpid(), counter.fetch_add(1));
}

// Streams the PDF body into a temporary file beside the target; the caller renames it into
// place once the body is complete, so a broken transfer never damages an earlier file.
class FileSink : public net::BodySink {
 public:
  FileSink(DownloadQueue& queue, const domain::Document& document, fs::path target)
      : queue_(queue), document_(document), target_(std::move(target)) {}
  ~FileSink() override { discard(); }

  bool on_headers(const net::Response& head) override {
    if (!head.success()) {
      failure_ = log::report_error(kFetchFailed, fmt::format("{}", head.status));
      return false;
    }
    return open();
  }

  bool on_data(std::string_view chunk) override {
    if (fd_ < 0 && !open()) return false;
    while (!chunk.empty()) {
      ssize_t n = ::write(fd_, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failure_ = log::capture_error(kWriteFailed, n < 0 ? last_error() : std::make_error_code(std::errc::io_error));
        return false;
      }
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // After the whole body: close the file and move it over the target.
  std::expected<void, log::Error> complete() {
    if (fd_ < 0 && !open()) return std::unexpected(*failure_);
    int fd = std::exchange(fd_, -1);
    // On disk before the rename, or a crash could leave an empty file in place of a good one.
    if (::fdatasync(fd) != 0) {
      failure_ = log::capture_error(kWriteFailed, last_error());
      ::close(fd);
      return std::unexpected(*failure_);
    }
    if (::close(fd) != 0) {
      failure_ = log::capture_error(kWriteFailed, last_error());
      return std::unexpected(*failure_);
    }
    std::error_code ec;
    fs::rename(temp_, target_, ec);
    if (ec) {
      failure_ = log::capture_error(kWriteFailed, ec);
      return std::unexpected(*failure_);
    }
    temp_.clear();
    return {};
  }

  const std::optional<log::Error>& failure() const { return failure_; }

 private:
  bool open() {
    if (opened_) return fd_ >= 0;
    opened_ = true;
    std::error_code ec;
    if (fs::exists(target_, ec)) queue_.report(document_, Severity::Warning, kFileOverwritten);
    temp_ = temp_beside(target_);
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      failure_ = log::capture_error(kWriteFailed, last_error());
      temp_.clear();
      return false;
    }
    return true;
  }

  void discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!temp_.empty()) {
      std::error_code ec;
      fs::remove(temp_, ec);
      temp_.clear();
    }
  }

  DownloadQueue& queue_;
  const domain::Document& document_;
  fs::path target_;
  fs::path temp_;
  int fd_ = -1;
  bool opened_ = false;
  std::optional<log::Error> failure_;
};

}  // namespace

DownloadInstance::DownloadInstance(DownloadQueue queue, domain::DownloadConfig config, abaninja::api::ApiHandler api,
                                   swidoc::SwidocClient swidoc, std::shared_ptr<PathLocks> paths)
    : queue_(std::move(queue)),
      config_(std::move(config)),
      api_(std::move(api)),
      swidoc_(std::move(swidoc)),
      client_(net::ClientOptions{}),
      paths_(std::move(paths)) {}

void DownloadInstance::run(std::stop_token token) {
  for (;;) {
    auto document = queue_.steal();
    if (!document) return;
    std::expected<void, log::Error> r;
    try {
      r = download(*document);
    } catch (const std::exception& e) {
      // Settle the document as failed rather than leave it Running: a download whose document
      // broke this way must not end as Done.
      r = std::unexpected(log::report_error(kFetchFailed, std::string("unexpected failure: ") + e.what()));
    }
    if (r) {
      queue_.ret(*document, State::Done);
    } else {
      queue_.report(*document, Severity::Error, r.error().code);
      queue_.ret(*document, State::Failed);
    }
    if (token.stop_requested()) return;
  }
}

std::expected<void, log::Error> DownloadInstance::download(const domain::Document& document) {
  // 1. Where the PDF lies.
  auto url = api_.get_download_url(config_.tenant_id, document);
  if (!url) return std::unexpected(url.error());

  // 2. Only web addresses are fetched: the address comes from the service, and a file: or
  //    other scheme must not make us copy local files.
  auto parsed = net::Url::parse(*url);
  if (!parsed) return std::unexpected(log::capture_error(kFetchFailed, parsed.error()));
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return std::unexpected(log::report_error(kFetchFailed, fmt::format("unsupported address scheme {}", parsed->scheme)));

  // 3. Where the file goes; documents that share it are written one after the other.
  fs::path target = domain::local_path(config_, document);
  auto path_lock = paths_->lock(target.string());

  // 4.-7. Fetch and write through a temporary file.
  {
    FileSink sink(queue_, document, target);
    net::Request request;
    request.url = *url;
    auto answer = client_.stream(request, sink);
    if (!answer) {
      if (sink.failure()) return std::unexpected(*sink.failure());
      return std::unexpected(log::capture_http(kFetchFailed, answer.error()));
    }
    if (!answer->success()) return std::unexpected(log::report_error(kFetchFailed, fmt::format("{}", answer->status)));
    if (auto done = sink.complete(); !done) return std::unexpected(done.error());
  }

  // 8. Archive upload.
  if (config_.swidoc != domain::SwidocMode::Off) {
    auto uploaded = swidoc_.upload_document(config_, document);
    if (!uploaded) return std::unexpected(uploaded.error());
    if (uploaded->already_uploaded) {
      queue_.report(document, Severity::Warning, kAlreadyArchived);
    } else if (uploaded->document_id) {
      std::string line = fmt::format("swidoc document upload {}\n", *uploaded->document_id);
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
  }
  return {};
}

}  // namespace quillbox::download
