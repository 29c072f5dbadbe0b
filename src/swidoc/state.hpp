#pragma once
#include <utility>

#include "swidoc/client.hpp"

namespace quillbox::swidoc {

// The application's one archive client; no lock of its own (the client locks its token).
class SwidocState {
 public:
  explicit SwidocState(SwidocClient client) : client_(std::move(client)) {}
  // Copies share the token, so a download's copy sees a later sign-out.
  const SwidocClient& client() const { return client_; }

 private:
  SwidocClient client_;
};

}  // namespace quillbox::swidoc
