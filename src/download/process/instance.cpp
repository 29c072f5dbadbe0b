#include "download/process/instance.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "domain/naming.hpp"
#include "download/process/finish_lane.hpp"
#include "download/process/temp_file.hpp"
#include "net/redirect_policy.hpp"
#include "net/url.hpp"
#include "shell/core/settings.hpp"

namespace quillbox::download {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kFetchFailed = "download/fetch-failed";
constexpr std::string_view kWriteFailed = "download/write-failed";
constexpr std::string_view kFileOverwritten = "download/file-overwritten";
constexpr std::string_view kAlreadyArchived = "swidoc/file-already-exists";

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

// A complete body in an open temporary file beside its target; finish() puts it in place.
// Dropped unfinished, the temporary file goes and an earlier file at the target stays intact.
class WrittenFile {
 public:
  WrittenFile(TempFile temp, fs::path target) : temp_(std::move(temp)), target_(std::move(target)) {}
  WrittenFile(WrittenFile&& o) noexcept : temp_(std::exchange(o.temp_, TempFile{})), target_(std::move(o.target_)) {}
  WrittenFile& operator=(WrittenFile&&) = delete;
  WrittenFile(const WrittenFile&) = delete;
  ~WrittenFile() { discard(); }

  // Flush, close and move over the target: the document is complete on disk when this answers.
  std::expected<void, log::Error> finish() {
    int fd = std::exchange(temp_.fd, -1);
    // On disk before the rename, or a crash could leave an empty file in place of a good one.
    if (::fdatasync(fd) != 0) {
      auto e = log::capture_error(kWriteFailed, last_error());
      ::close(fd);
      return std::unexpected(e);
    }
    if (::close(fd) != 0) return std::unexpected(log::capture_error(kWriteFailed, last_error()));
    std::error_code ec;
    fs::rename(temp_.path, target_, ec);
    if (ec) return std::unexpected(log::capture_error(kWriteFailed, ec));
    temp_.path.clear();
    return {};
  }

 private:
  void discard() {
    if (temp_.fd >= 0) ::close(std::exchange(temp_.fd, -1));
    if (!temp_.path.empty()) {
      std::error_code ec;
      fs::remove(temp_.path, ec);
      temp_.path.clear();
    }
  }

  TempFile temp_;
  fs::path target_;
};

namespace {

// Streams the PDF body into a temporary file beside the target; once the body is complete the
// file is handed over (take) to be put in place, so a broken transfer never damages an earlier
// file.
class FileSink : public net::BodySink {
 public:
  FileSink(DownloadQueue& queue, const domain::Document& document, fs::path target)
      : queue_(queue), document_(document), target_(std::move(target)) {}

  bool on_headers(const net::Response& head) override {
    if (!head.success()) {
      failure_ = log::report_error(kFetchFailed, fmt::format("{}", head.status));
      return false;
    }
    return open();
  }

  bool on_data(std::string_view chunk) override {
    if (!file_ && !open()) return false;
    while (!chunk.empty()) {
      ssize_t n = ::write(temp_fd_, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failure_ = log::capture_error(kWriteFailed, n < 0 ? last_error() : std::make_error_code(std::errc::io_error));
        return false;
      }
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // After the whole body: the written file, still to be finished.
  std::expected<WrittenFile, log::Error> take() {
    if (!file_ && !open()) return std::unexpected(*failure_);
    WrittenFile f = std::move(*file_);
    file_.reset();
    return f;
  }

  const std::optional<log::Error>& failure() const { return failure_; }

 private:
  bool open() {
    if (opened_) return file_.has_value();
    opened_ = true;
    std::error_code ec;
    if (fs::exists(target_, ec)) queue_.report(document_, Severity::Warning, kFileOverwritten);
    auto temp = create_temp_beside(target_);
    if (!temp) {
      failure_ = log::capture_error(kWriteFailed, temp.error());
      return false;
    }
    temp_fd_ = temp->fd;
    file_.emplace(std::move(*temp), target_);
    return true;
  }

  DownloadQueue& queue_;
  const domain::Document& document_;
  fs::path target_;
  std::optional<WrittenFile> file_;
  int temp_fd_ = -1;
  bool opened_ = false;
  std::optional<log::Error> failure_;
};

// Settles a document by the outcome of its work: Done, or an error message and Failed.
void settle(DownloadQueue& queue, const domain::Document& document, const std::expected<void, log::Error>& r) {
  if (r) {
    queue.ret(document, State::Done);
  } else {
    queue.report(document, Severity::Error, r.error().code);
    queue.ret(document, State::Failed);
  }
}

// A document whose work broke unexpectedly is settled as failed rather than left Running: a
// download with such a document must not end as Done.
template <class F>
auto guarded(F&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::exception& e) {
    return std::unexpected(log::report_error(kFetchFailed, std::string("unexpected failure: ") + e.what()));
  }
}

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
  // Every request of this worker ends as soon as the download is cancelled.
  client_ = client_.with_stop(token);
  api_ = api_.with_stop(token);
  swidoc_ = swidoc_.with_stop(token);
  FinishLane lane;
  for (;;) {
    auto document = queue_.steal();
    if (!document) break;
    auto fetched = guarded([&] { return transfer(*document); });
    if ((fetched && !*fetched) || (!fetched && token.stop_requested())) {
      // Cut short by the cancel: not fetched, so it stays for a retry, with no error of its own.
      queue_.put_back(*document);
    } else if (!fetched) {
      settle(queue_, *document, std::unexpected(fetched.error()));
    } else {
      // Flush, rename and upload go to the lane; the document is Done only once they are.
      lane.submit([this, token, document = std::move(*document), fetched = std::move(**fetched)]() mutable {
        auto r = guarded([&] { return complete(document, std::move(fetched)); });
        // An upload cut by the cancel leaves the document for a retry, like a cut transfer.
        if (!r && token.stop_requested() && config_.swidoc != domain::SwidocMode::Off)
          queue_.put_back(document);
        else
          settle(queue_, document, r);
      });
    }
    if (token.stop_requested()) break;
  }
  lane.drain();
}

std::expected<void, log::Error> DownloadInstance::download(const domain::Document& document) {
  auto fetched = transfer(document);
  if (!fetched) return std::unexpected(fetched.error());
  if (!*fetched) return std::unexpected(log::report_error(kFetchFailed, "the transfer was cancelled"));
  return complete(document, std::move(**fetched));
}

std::expected<std::optional<DownloadInstance::Fetched>, log::Error> DownloadInstance::transfer(
    const domain::Document& document) {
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
  auto hold = paths_->lock(target.string());

  // 4.-6. Fetch into a temporary file.
  FileSink sink(queue_, document, target);
  net::Request request;
  request.url = *url;
  request.compressed = false;  // the file is stored as the server sent it
  // The address came over the API: when that is https, the signed address never goes in clear.
  request.https_only = net::is_https(shell::settings().api_url);
  auto answer = client_.stream(request, sink);
  if (!answer) {
    if (sink.failure()) return std::unexpected(*sink.failure());
    if (answer.error().cause == net::Cause::Cancelled) return std::nullopt;
    // A stall says so in its message; the document fails with the fetch's code.
    return std::unexpected(log::capture_http(kFetchFailed, answer.error()));
  }
  if (!answer->success()) return std::unexpected(log::report_error(kFetchFailed, fmt::format("{}", answer->status)));
  auto file = sink.take();
  if (!file) return std::unexpected(file.error());
  return Fetched{std::make_unique<WrittenFile>(std::move(*file)), std::move(hold)};
}

std::expected<void, log::Error> DownloadInstance::complete(const domain::Document& document, Fetched fetched) {
  // 7. On disk and in place.
  if (auto r = fetched.file->finish(); !r) return r;

  // 8. Archive upload (the path stays held: a second document of that path waits for it).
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
