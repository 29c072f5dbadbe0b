// quillbox-standin: every outside service on loopback, seeded with a demo account, for the
// end-to-end tests, the benchmarks and `make demo`.
//
//   quillbox-standin [options]
//     --documents N          documents per kind and tenant (default 12: one a month)
//     --year YYYY            year the documents are dated in (default: last year, a whole one)
//     --latency-ms N         added to every request of the identity provider, API and PDF host
//     --pdf-size BYTES       size of every generated PDF (default 2048)
//     --pdf-status N         the PDF host answers N (with a small HTML body)
//     --drop-pdf-mid-body    the PDF host closes the connection after half the body
//     --pdf-scope SCOPE      where the two faults above apply: all (default), one (the first
//                            supplier receipt of the first tenant by name), or a kind:
//                            receipt, invoice, credit-note, supplier-credit-note, journal
//     --expire-tokens        access tokens are handed out valid for 1 s, so every request refreshes
//     --archive-reject-token the archive accepts the token at sign-in but answers every upload
//                            with "FAILED_TO_VALIDATE_API_KEY"
//     --stdin-lifetime       also end when standard input closes
//
// Standard output, one line each: QUILLBOX_IDP_URL, QUILLBOX_WEBAPP_URL, QUILLBOX_API_URL,
// QUILLBOX_SWIDOC_URL, QUILLBOX_POSTHOG_URL, QUILLBOX_WEBSITE_URL (update endpoint: 204, no
// update), QUILLBOX_IMG_ORIGINS (loopback only, so no outside image is ever fetched),
// STANDIN_CONTROL_URL, STANDIN_PDF_URL, DEMO_EMAIL, DEMO_PASSWORD, DEMO_OTP, DEMO_EMAIL_WITHOUT_OTP,
// DEMO_SWIDOC_TOKEN, DEMO_YEAR, then READY. Runs until SIGTERM or SIGINT.
//
// Control endpoint (STANDIN_CONTROL_URL, JSON in and out) for tests that change faults while
// the program runs:
//   GET  /documents?tenant=UUID&from=YYYY-MM-DD&to=YYYY-MM-DD
//        the seeded documents of a tenant in the range: [{kind, tenantId, remoteId, date,
//        number, suffix, pdfPath}], "number"/"suffix" as they make up the file name (journal:
//        booking numbers joined by "_" and the first non-empty reference)
//   GET  /tenants                         [{uuid, name, locale, advanced}]
//   POST /pdf            {status?, dropAfter?, dropMidBody?, stallAfter?, latencyMs?, size?, scope?}
//        stallAfter: send the headers and that many body bytes, then nothing until /pdf/reset
//        or             {..., tenantId, kind (1-5), remoteId}   one document
//   POST /pdf/reset      every PDF answered normally again
//   POST /pdf/hold, POST /pdf/release     held requests are answered after release
//   GET  /pdf            {requests}
//   POST /accounting     {latencyMs?, expiresIn?, delay?: {prefix, ms}, revokeRefreshTokens?, advanceClockS?}
//   GET  /accounting     {tokenRequests: {authorization_code, refresh_token}, apiRequests,
//                         bearerTokens (distinct access tokens the API saw)}
//   POST /archive        {rejectToken: bool}
//   GET  /archive        {uploads: [{metadata, size, sha256, bearerMatches}]}
//   POST /reset          every fault set here cleared: PDFs answered normally and released,
//                        the accounting latency as started and its delays 0, uploads accepted
//                        (so a test that fails half-way leaves nothing to the next one)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <unistd.h>

#include "support/standin_accounting.hpp"
#include "support/standin_analytics.hpp"
#include "support/standin_archive.hpp"
#include "support/standin_pdf.hpp"
#include "support/standin_update.hpp"

namespace {

using nlohmann::json;
using namespace quillbox::testing;

std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }

constexpr const char* kDemoToken = "swidoc-test-token";

const char* kind_segment(int kind) {
  switch (kind) {
    case 1: return "receipt";
    case 2: return "invoice";
    case 3: return "credit-note";
    case 4: return "supplier-credit-note";
    case 5: return "journal";
    default: return nullptr;
  }
}

int kind_of_segment(const std::string& s) {
  for (int k = 1; k <= 5; ++k)
    if (s == kind_segment(k)) return k;
  return 0;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

struct CatalogueEntry {
  int kind = 0;
  std::string tenant_id, remote_id, date, number;
  std::optional<std::string> suffix;
  std::string pdf_path;  // path on the PDF host
};

struct Tenant {
  std::string uuid, name, locale;
  bool advanced = true;
};

// What the accounting stand-in holds, read back through its own API, so the tests learn the
// documents (and their PDF paths) without knowing how the seeding numbers them.
class Catalogue {
 public:
  Catalogue(StandinAccounting& accounting, const std::string& pdf_base) {
    const auto token = accounting.issue_tokens(3600).access_token;
    httplib::Client cli(accounting.api_url());
    cli.set_keep_alive(true);
    const httplib::Headers auth{{"Authorization", "Bearer " + token}};
    auto get = [&](const std::string& path) {
      auto res = cli.Get(path, auth);
      if (!res || res->status != 200) throw std::runtime_error("cannot read " + path);
      return json::parse(res->body).at("data");
    };
    auto pdf_path = [&](int kind, const std::string& tenant, const std::string& remote) {
      const std::string url = accounting.pdf_url(kind_segment(kind), tenant, remote);
      return url.substr(pdf_base.size());
    };
    for (const auto& account : get("/webapi/accounts")) {
      const std::string account_uuid = account.at("uuid");
      for (const auto& c : get("/webapi/accounts/" + account_uuid + "/companies")) {
        Tenant t;
        t.uuid = c.at("uuid");
        t.name = c.at("name");
        t.locale = c.value("locale", "");
        const auto modules = get("/webapi/accounts/" + t.uuid + "/definitions/modules");
        t.advanced = !(modules.size() == 1 && modules[0] == "Starter");
        tenants_.push_back(t);
      }
    }
    std::sort(tenants_.begin(), tenants_.end(), [](const Tenant& a, const Tenant& b) { return a.name < b.name; });
    const std::string page = "?page=1&per_page=100000";
    for (const auto& t : tenants_) {
      const std::string base = "/webapi/accounts/" + t.uuid;
      const std::pair<const char*, int> reports[] = {{"receipts", 1}, {"invoices", 2}, {"credit_notes", 3}};
      if (t.advanced)
        for (const auto& e : get(base + "/pagination/suppliers/supplier-credit-notes" + page))
          add(t.uuid, 4, e.at("uuid"), e, pdf_path);
      for (const auto& [report, kind] : reports)
        for (const auto& e : get(base + "/pagination/reports/" + report + page)) {
          // invoices are addressed by their uuid, receipts and credit notes by their id
          const std::string remote = kind == 2 ? e.at("invoice_uuid").get<std::string>()
                                               : std::to_string(e.at("invoice_id").get<std::uint64_t>());
          add(t.uuid, kind, remote, e, pdf_path);
        }
      for (const auto& year : get(base + "/accounting_years")) {
        const auto id = year.at("id").get<std::uint64_t>();
        std::map<std::uint64_t, std::vector<json>> groups;
        for (const auto& line : get(base + "/pagination/accounting/journal/" + std::to_string(id) + page)) {
          const auto doc = line.value("document_id", std::uint64_t{0});
          if (doc != 0) groups[doc].push_back(line);
        }
        for (const auto& [doc, lines] : groups) {
          CatalogueEntry c;
          c.kind = 5;
          c.tenant_id = t.uuid;
          c.remote_id = std::to_string(doc);
          std::vector<std::uint64_t> numbers;
          for (const auto& l : lines) {
            const std::string d = l.value("valuta_date", "");
            if (c.date.empty() || d < c.date) c.date = d;
            numbers.push_back(l.at("booking_number").get<std::uint64_t>());
            if (!c.suffix && l.contains("reference") && l["reference"].is_string() &&
                !l["reference"].get<std::string>().empty())
              c.suffix = l["reference"].get<std::string>();
          }
          std::sort(numbers.begin(), numbers.end());
          for (std::size_t i = 0; i < numbers.size(); ++i) c.number += (i ? "_" : "") + std::to_string(numbers[i]);
          c.pdf_path = pdf_path(5, t.uuid, c.remote_id);
          entries_.push_back(std::move(c));
        }
      }
    }
  }

  const std::vector<CatalogueEntry>& entries() const { return entries_; }
  const std::vector<Tenant>& tenants() const { return tenants_; }

 private:
  template <class PathOf>
  void add(const std::string& tenant, int kind, const std::string& remote, const json& e, PathOf& pdf_path) {
    CatalogueEntry c;
    c.kind = kind;
    c.tenant_id = tenant;
    c.remote_id = remote;
    c.date = e.at("invoice_date");
    c.number = e.at("invoice_number");
    if (e.contains("receiver") && e["receiver"].is_string()) c.suffix = e["receiver"].get<std::string>();
    c.pdf_path = pdf_path(kind, tenant, remote);
    entries_.push_back(std::move(c));
  }

  std::vector<Tenant> tenants_;
  std::vector<CatalogueEntry> entries_;
};

// PDF faults by scope, on top of StandinPdf's per-path answers.
class PdfFaults {
 public:
  PdfFaults(StandinPdf& pdf, const Catalogue& catalogue) : pdf_(pdf), catalogue_(catalogue) {}

  // Answers an error text, or "" when applied.
  std::string apply(const PdfAnswer& a, const std::string& scope) {
    std::lock_guard l(m_);
    if (scope == "all") {
      // StandinPdf cannot forget a path's own answer, so those follow the default too.
      pdf_.set_default(a);
      for (const auto& p : touched_) pdf_.set(p, a);
      return "";
    }
    if (catalogue_.tenants().empty()) return "no tenants to fault";
    std::vector<std::string> paths;
    const int kind = kind_of_segment(scope);
    for (const auto& e : catalogue_.entries()) {
      if (scope == "one" && e.kind == 1 && e.tenant_id == catalogue_.tenants().front().uuid) {
        paths.push_back(e.pdf_path);
        break;
      }
      if (kind != 0 && e.kind == kind) paths.push_back(e.pdf_path);
    }
    if (paths.empty()) return "unknown scope " + scope;
    for (const auto& p : paths) set_path(p, a);
    return "";
  }

  void set_path(const std::string& path, const PdfAnswer& a) {
    pdf_.set(path, a);
    touched_.insert(path);
  }

  void reset(const PdfAnswer& normal) {
    std::lock_guard l(m_);
    pdf_.set_default(normal);
    for (const auto& p : touched_) pdf_.set(p, normal);
  }

 private:
  StandinPdf& pdf_;
  const Catalogue& catalogue_;
  std::mutex m_;
  std::set<std::string> touched_;
};

PdfAnswer fault_answer(std::size_t size, std::optional<int> status, bool drop_mid_body,
                       std::optional<std::size_t> drop_after, std::chrono::milliseconds latency) {
  PdfAnswer a;
  a.size = size;
  a.latency = latency;
  if (status) {
    a.status = *status;
    if (*status < 200 || *status > 299)
      a.body = "<!doctype html><html><head><title>" + std::to_string(*status) +
               "</title></head><body><p>Access denied.</p></body></html>";
  }
  if (drop_after) a.drop_after = *drop_after;
  else if (drop_mid_body) a.drop_after = (a.body ? a.body->size() : a.size) / 2;
  return a;
}

int usage(const std::string& why) {
  std::fprintf(stderr,
               "quillbox-standin: %s\nusage: quillbox-standin [--documents N] [--year YYYY] [--latency-ms N] "
               "[--pdf-size BYTES] [--pdf-status N] [--drop-pdf-mid-body] [--pdf-scope all|one|KIND] "
               "[--expire-tokens] [--archive-reject-token] [--stdin-lifetime]\n",
               why.c_str());
  return 2;
}

std::optional<long> number_of(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (*end != '\0' || v < 0) return std::nullopt;
  return v;
}

void reply(httplib::Response& res, const json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t documents = 12;
  int year = 0;
  long latency_ms = 0;
  std::size_t pdf_size = 2048;
  std::optional<int> pdf_status;
  bool drop_mid_body = false;
  std::string pdf_scope = "all";
  bool expire_tokens = false;
  bool archive_reject = false;
  bool stdin_lifetime = false;

  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::optional<long> { return i + 1 < argc ? number_of(argv[++i]) : std::nullopt; };
    if (a == "--documents") {
      auto v = value();
      if (!v) return usage("--documents needs a number");
      documents = static_cast<std::size_t>(*v);
    } else if (a == "--year") {
      auto v = value();
      if (!v || *v < 1900 || *v > 9999) return usage("--year needs a four-digit year");
      year = static_cast<int>(*v);
    } else if (a == "--latency-ms") {
      auto v = value();
      if (!v) return usage("--latency-ms needs a number");
      latency_ms = *v;
    } else if (a == "--pdf-size") {
      auto v = value();
      if (!v) return usage("--pdf-size needs a number");
      pdf_size = static_cast<std::size_t>(*v);
    } else if (a == "--pdf-status") {
      auto v = value();
      if (!v || *v < 100 || *v > 599) return usage("--pdf-status needs an HTTP status");
      pdf_status = static_cast<int>(*v);
    } else if (a == "--drop-pdf-mid-body") {
      drop_mid_body = true;
    } else if (a == "--pdf-scope") {
      if (i + 1 >= argc) return usage("--pdf-scope needs all, one or a kind");
      pdf_scope = argv[++i];
      if (pdf_scope != "all" && pdf_scope != "one" && kind_of_segment(pdf_scope) == 0)
        return usage("unknown --pdf-scope " + pdf_scope);
    } else if (a == "--expire-tokens") {
      expire_tokens = true;
    } else if (a == "--archive-reject-token") {
      archive_reject = true;
    } else if (a == "--stdin-lifetime") {
      stdin_lifetime = true;
    } else {
      return usage("unknown option " + a);
    }
  }
  if (year == 0) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    year = tm.tm_year + 1900 - 1;
  }

  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  std::signal(SIGPIPE, SIG_IGN);

  StandinAccounting accounting;
  StandinAnalytics analytics;
  StandinArchive archive({kDemoToken});
  StandinPdf pdf;
  UpdateStandin update;

  const DemoAccount demo;
  seed_demo(accounting, demo, year, documents);
  // Every PDF location points at the PDF host, whose answers the faults change.
  accounting.set_pdf_base(pdf.base_url());

  std::optional<Catalogue> catalogue;
  try {
    catalogue.emplace(accounting, pdf.base_url());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillbox-standin: %s\n", e.what());
    return 1;
  }
  accounting.clear_requests();  // the catalogue's own reads are not the program's
  PdfFaults faults(pdf, *catalogue);
  const PdfAnswer normal = fault_answer(pdf_size, std::nullopt, false, std::nullopt, {});
  pdf.set_default(normal);
  if (pdf_status || drop_mid_body) {
    const auto why = faults.apply(fault_answer(pdf_size, pdf_status, drop_mid_body, std::nullopt, {}), pdf_scope);
    if (!why.empty()) return usage(why);
  }
  if (latency_ms > 0) {
    accounting.set_latency(std::chrono::milliseconds(latency_ms));
    pdf.set_latency(std::chrono::milliseconds(latency_ms));
  }
  if (expire_tokens) accounting.set_expires_in(1);
  const ArchiveAnswer rejected{200, StandinArchive::error_body("FAILED_TO_VALIDATE_API_KEY", "API key is not valid")};
  if (archive_reject) archive.answer_upload(rejected);

  // --- control endpoint ---------------------------------------------------------------------
  httplib::Server control;
  control.set_keep_alive_timeout(1);
  auto body_of = [](const httplib::Request& req) {
    auto j = json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
    return j.is_object() ? j : json();
  };
  std::mutex delayed_mutex;
  std::set<std::string> delayed;  // prefixes given a delay through /accounting
  control.Post("/reset", [&](const httplib::Request&, httplib::Response& res) {
    faults.reset(normal);
    pdf.release();
    pdf.release_stalls();
    accounting.set_latency(std::chrono::milliseconds(latency_ms));
    {
      std::lock_guard lock(delayed_mutex);
      for (const auto& prefix : delayed) accounting.delay(prefix, std::chrono::milliseconds(0));
      delayed.clear();
    }
    archive.answer_upload(std::nullopt);
    reply(res, {{"ok", true}});
  });
  control.Get("/tenants", [&](const httplib::Request&, httplib::Response& res) {
    json out = json::array();
    for (const auto& t : catalogue->tenants())
      out.push_back({{"uuid", t.uuid}, {"name", t.name}, {"locale", t.locale}, {"advanced", t.advanced}});
    reply(res, out);
  });
  control.Get("/documents", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string tenant = req.get_param_value("tenant");
    const std::string from = req.get_param_value("from");
    const std::string to = req.get_param_value("to");
    json out = json::array();
    for (const auto& e : catalogue->entries()) {
      if (!tenant.empty() && e.tenant_id != tenant) continue;
      if ((!from.empty() && e.date < from) || (!to.empty() && e.date > to)) continue;
      out.push_back({{"kind", e.kind},
                     {"tenantId", e.tenant_id},
                     {"remoteId", e.remote_id},
                     {"date", e.date},
                     {"number", e.number},
                     {"suffix", e.suffix ? json(*e.suffix) : json()},
                     {"pdfPath", e.pdf_path}});
    }
    reply(res, out);
  });
  control.Post("/pdf", [&](const httplib::Request& req, httplib::Response& res) {
    const json b = body_of(req);
    if (!b.is_object()) return reply(res, {{"error", "a JSON object is expected"}}, 400);
    try {
      std::optional<int> status;
      if (b.contains("status")) status = b["status"].get<int>();
      std::optional<std::size_t> drop_after;
      if (b.contains("dropAfter")) drop_after = b["dropAfter"].get<std::size_t>();
      auto a = fault_answer(b.value("size", pdf_size), status, b.value("dropMidBody", false), drop_after,
                            std::chrono::milliseconds(b.value("latencyMs", 0)));
      if (b.contains("stallAfter")) a.stall_after = b["stallAfter"].get<std::size_t>();
      if (b.contains("remoteId")) {
        const char* seg = kind_segment(b.at("kind").get<int>());
        if (seg == nullptr) return reply(res, {{"error", "kind must be 1 to 5"}}, 400);
        const std::string url = accounting.pdf_url(seg, b.at("tenantId").get<std::string>(),
                                                   b.at("remoteId").get<std::string>());
        faults.set_path(url.substr(pdf.base_url().size()), a);
        return reply(res, {{"ok", true}});
      }
      const auto why = faults.apply(a, b.value("scope", std::string("all")));
      if (!why.empty()) return reply(res, {{"error", why}}, 400);
      reply(res, {{"ok", true}});
    } catch (const std::exception& e) {
      reply(res, {{"error", e.what()}}, 400);
    }
  });
  control.Post("/pdf/reset", [&](const httplib::Request&, httplib::Response& res) {
    faults.reset(normal);
    pdf.release_stalls();
    reply(res, {{"ok", true}});
  });
  control.Post("/pdf/hold", [&](const httplib::Request&, httplib::Response& res) {
    pdf.hold();
    reply(res, {{"ok", true}});
  });
  control.Post("/pdf/release", [&](const httplib::Request&, httplib::Response& res) {
    pdf.release();
    reply(res, {{"ok", true}});
  });
  control.Get("/pdf", [&](const httplib::Request&, httplib::Response& res) {
    reply(res, {{"requests", pdf.total_requests()}});
  });
  control.Post("/accounting", [&](const httplib::Request& req, httplib::Response& res) {
    const json b = body_of(req);
    if (!b.is_object()) return reply(res, {{"error", "a JSON object is expected"}}, 400);
    try {
      if (b.contains("latencyMs")) accounting.set_latency(std::chrono::milliseconds(b["latencyMs"].get<long>()));
      if (b.contains("expiresIn")) accounting.set_expires_in(b["expiresIn"].get<std::uint64_t>());
      if (b.value("revokeRefreshTokens", false)) accounting.revoke_refresh_tokens();
      if (b.contains("advanceClockS")) accounting.advance_clock(std::chrono::seconds(b["advanceClockS"].get<long>()));
      if (b.contains("delay")) {
        const auto prefix = b["delay"].at("prefix").get<std::string>();
        accounting.delay(prefix, std::chrono::milliseconds(b["delay"].at("ms").get<long>()));
        std::lock_guard lock(delayed_mutex);
        delayed.insert(prefix);
      }
      reply(res, {{"ok", true}});
    } catch (const std::exception& e) {
      reply(res, {{"error", e.what()}}, 400);
    }
  });
  control.Get("/accounting", [&](const httplib::Request&, httplib::Response& res) {
    std::set<std::string> bearers;
    std::size_t api_requests = 0;
    for (const auto& r : accounting.requests()) {
      if (r.path.rfind("/webapi/", 0) != 0 && r.path.rfind("/accounts/", 0) != 0) continue;
      ++api_requests;
      const std::string auth = r.header("Authorization");
      if (!auth.empty()) bearers.insert(auth);
    }
    reply(res, {{"tokenRequests",
                 {{"authorization_code", accounting.token_requests("authorization_code")},
                  {"refresh_token", accounting.token_requests("refresh_token")}}},
                {"apiRequests", api_requests},
                {"bearerTokens", bearers.size()}});
  });
  control.Post("/archive", [&](const httplib::Request& req, httplib::Response& res) {
    const json b = body_of(req);
    if (!b.is_object()) return reply(res, {{"error", "a JSON object is expected"}}, 400);
    if (b.value("rejectToken", false)) archive.answer_upload(rejected);
    else archive.answer_upload(std::nullopt);
    reply(res, {{"ok", true}});
  });
  control.Get("/archive", [&](const httplib::Request&, httplib::Response& res) {
    json uploads = json::array();
    for (const auto& u : archive.uploads())
      uploads.push_back({{"metadata", u.metadata},
                         {"contentType", u.content_type},
                         {"validBase64", u.file_content_valid_base64},
                         {"size", u.file_bytes.size()},
                         {"sha256", sha256_hex(u.file_bytes)},
                         {"bearerMatches", u.authorization == std::string("Bearer ") + kDemoToken}});
    reply(res, {{"uploads", uploads}});
  });
  const int control_port = control.bind_to_any_port("127.0.0.1");
  std::thread control_thread([&] { control.listen_after_bind(); });
  while (!control.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::cout << "QUILLBOX_IDP_URL=" << accounting.idp_url() << "\n"
            << "QUILLBOX_WEBAPP_URL=" << accounting.webapp_url() << "\n"
            << "QUILLBOX_API_URL=" << accounting.api_url() << "\n"
            << "QUILLBOX_SWIDOC_URL=" << archive.base_url() << "\n"
            << "QUILLBOX_POSTHOG_URL=" << analytics.base_url() << "\n"
            << "QUILLBOX_WEBSITE_URL=" << update.base_url() << "\n"
            << "QUILLBOX_IMG_ORIGINS=" << accounting.base_url() << "\n"
            << "STANDIN_CONTROL_URL=http://127.0.0.1:" << control_port << "\n"
            << "STANDIN_PDF_URL=" << pdf.base_url() << "\n"
            << "DEMO_EMAIL=" << demo.email << "\n"
            << "DEMO_PASSWORD=" << demo.password << "\n"
            << "DEMO_OTP=" << demo.otp << "\n"
            << "DEMO_EMAIL_WITHOUT_OTP=nootp@quillbox.test\n"
            << "DEMO_SWIDOC_TOKEN=" << kDemoToken << "\n"
            << "DEMO_YEAR=" << year << "\n"
            << "READY" << std::endl;

  if (stdin_lifetime) {
    std::thread([] {
      char buf[256];
      while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
      }
      g_stop = true;
    }).detach();
  }
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  pdf.release();
  control.stop();
  control_thread.join();
  return 0;
}
