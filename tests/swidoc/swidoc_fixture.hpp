#pragma once
#include "support/temp_dir.hpp"
// Shared set-up of the archive suites: a log file and a telemetry sink that the secret checks
// read, temporary folders, written documents and keychain services of their own per test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "domain/records.hpp"

namespace quillbox::testing {

// Everything the logger wrote to its file so far.
std::string log_text();
// Every body the telemetry endpoint received so far; waits up to limit for one containing needle.
std::vector<std::string> telemetry_bodies();
bool wait_for_telemetry(const std::string& needle, int timeout_ms = 10000);

// A keychain service name that no other test uses.
std::string unique_service();

// A port on 127.0.0.1 where nothing listens.
int closed_port();

// The worked example: an invoice of "Demo Ltd", R-1001, 2024-03-01, Sample Corp, 123.4 CHF.
domain::DownloadConfig example_config(domain::Language language, std::string destination,
                                      domain::SwidocMode mode = domain::SwidocMode::_10);
domain::Document example_document(std::string number = "R-1001");
// Writes the document's file where the naming rules put it.
void write_document_file(const domain::DownloadConfig& config, const domain::Document& document,
                         const std::string& bytes);

// Keychain work must never reach the user's own keyring: suites that store tokens run only
// inside tests/support/with-keyring.sh.
class PrivateKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

}  // namespace quillbox::testing
