/*
 * Hands documents to the workers from the back of one locked list and passes what happens to them
 * on to the persistence. A document leaves the list in steal; ret or put_back then records its
 * outcome, and neither adds it to the list again.
 */
#include "download/process/queue.hpp"

namespace quillbox::download {

DownloadQueue::DownloadQueue(DownloadPersistence persistence)
    : persistence_(std::move(persistence)),
      documents_(std::make_shared<shell::Guarded<std::vector<domain::Document>>>()) {}

void DownloadQueue::queue(std::vector<domain::Document> documents) {
  auto list = documents_->lock();
  list->insert(list->end(), std::make_move_iterator(documents.begin()), std::make_move_iterator(documents.end()));
}

std::optional<domain::Document> DownloadQueue::steal() {
  auto list = documents_->lock();
  if (list->empty()) return std::nullopt;
  // Last in, first out: with A, B and C queued, the first call takes C.
  domain::Document d = std::move(list->back());
  list->pop_back();
  persistence_.start_document(d);
  return d;
}

void DownloadQueue::ret(const domain::Document& document, State state) { persistence_.end_document(document, state); }

void DownloadQueue::put_back(const domain::Document& document) { persistence_.return_document(document); }

void DownloadQueue::report(const domain::Document& document, Severity severity, std::string_view code) {
  persistence_.insert_message(document, severity, code);
}

void DownloadQueue::fail(std::string_view code) { persistence_.fail_download(code); }

std::size_t DownloadQueue::remaining() const { return documents_->lock()->size(); }

}  // namespace quillbox::download
