// quillbox-standin: the loopback stand-ins of every outside service, seeded with a demo
// account, for the end-to-end tests and for trying the application by hand.
//
//   quillbox-standin [--documents N] [--year YYYY] [--latency-ms N] [--pdf-faults] [--no-stdin]
//
// Prints one line per address ("QUILLBOX_API_URL=http://127.0.0.1:port", ...) and the demo
// credentials, then runs until SIGTERM or SIGINT, or until standard input closes (unless
// --no-stdin).
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <thread>

#include <unistd.h>

#include "support/standin_accounting.hpp"
#include "support/standin_analytics.hpp"
#include "support/standin_archive.hpp"
#include "support/standin_pdf.hpp"
#include "support/standin_update.hpp"

namespace {

std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop = true; }

int usage() {
  std::fprintf(stderr,
               "usage: quillbox-standin [--documents N] [--year YYYY] [--latency-ms N] [--pdf-faults] [--no-stdin]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillbox::testing;
  std::size_t documents = 12;
  int year = 0;
  long latency_ms = 0;
  bool pdf_faults = false;
  bool watch_stdin = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--documents") {
      const char* v = next();
      if (v == nullptr) return usage();
      documents = std::strtoul(v, nullptr, 10);
    } else if (a == "--year") {
      const char* v = next();
      if (v == nullptr) return usage();
      year = std::atoi(v);
    } else if (a == "--latency-ms") {
      const char* v = next();
      if (v == nullptr) return usage();
      latency_ms = std::strtol(v, nullptr, 10);
    } else if (a == "--pdf-faults") {
      pdf_faults = true;
    } else if (a == "--no-stdin") {
      watch_stdin = false;
    } else {
      return usage();
    }
  }
  if (year == 0) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    year = tm.tm_year + 1900 - 1;  // last year: a whole year of documents
  }

  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  std::signal(SIGPIPE, SIG_IGN);

  StandinAccounting accounting;
  StandinAnalytics analytics;
  StandinArchive archive;
  StandinPdf pdf;
  UpdateStandin update;

  const DemoAccount demo;
  seed_demo(accounting, demo, year, documents);
  if (latency_ms > 0) accounting.set_latency(std::chrono::milliseconds(latency_ms));
  if (pdf_faults) accounting.set_pdf_base(pdf.base_url());

  std::cout << "QUILLBOX_IDP_URL=" << accounting.idp_url() << "\n"
            << "QUILLBOX_WEBAPP_URL=" << accounting.webapp_url() << "\n"
            << "QUILLBOX_API_URL=" << accounting.api_url() << "\n"
            << "QUILLBOX_SWIDOC_URL=" << archive.base_url() << "\n"
            << "QUILLBOX_POSTHOG_URL=" << analytics.base_url() << "\n"
            << "QUILLBOX_WEBSITE_URL=" << update.base_url() << "\n"
            << "QUILLBOX_PDF_URL=" << accounting.pdf_base() << "\n"
            << "DEMO_EMAIL=" << demo.email << "\n"
            << "DEMO_PASSWORD=" << demo.password << "\n"
            << "DEMO_OTP=" << demo.otp << "\n"
            << "DEMO_EMAIL_WITHOUT_OTP=nootp@quillbox.test\n"
            << "DEMO_SWIDOC_TOKEN=swidoc-test-token\n"
            << "DEMO_YEAR=" << year << "\n"
            << "ready" << std::endl;

  if (watch_stdin) {
    std::thread([] {
      char buf[256];
      while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
      }
      g_stop = true;
    }).detach();
  }
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
