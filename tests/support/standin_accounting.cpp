/*
 * Runs an HTTP server on the loopback address that plays the sign-in service, the web application
 * and the accounting API, answering from data a test has set. A request is recorded, delayed, held
 * while a stall applies, given a fixed answer if one matches, and otherwise dispatched by path;
 * its body may then be dripped out. Sign-in leads from auth_page through login_action to token,
 * whose access tokens api then demands. Server threads and the test share the state under m_; the
 * login page settings have a mutex of their own. The seed functions fill everything through the
 * public setters.
 */
#include "support/standin_accounting.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <stdexcept>

namespace quillbox::testing {
namespace {

using nlohmann::json;

// Header names match without regard to case. The size check comes first because this form of
// std::equal takes no end for the second string. The casts matter because tolower is undefined for
// negative char values.
bool iequal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Gives -1 for anything but a hex digit, which decode uses to recognise a broken escape.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes form encoding: "a%2Bb+c" becomes "a+b c". A percent sign without two hex digits after it
// stays as it is, so "%zz" and a trailing "%4" come out unchanged.
std::string decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Splits first and decodes afterwards, so an encoded & or = inside a value does not cut it. Empty
// pieces are skipped: "a=1&&b" gives a with "1" and b with an empty value. Repeated keys are kept
// in their order.
Pairs parse_form(const std::string& text) {
  Pairs out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t amp = text.find('&', start);
    if (amp == std::string::npos) amp = text.size();
    std::string pair = text.substr(start, amp - start);
    if (!pair.empty()) {
      auto eq = pair.find('=');
      out.emplace_back(decode(pair.substr(0, eq)), eq == std::string::npos ? "" : decode(pair.substr(eq + 1)));
    }
    // After the last piece amp equals the size, so start moves one past it and the loop ends.
    start = amp + 1;
  }
  return out;
}

// The first of several equal keys wins. A missing key gives nullopt and not an empty string, so
// comparing the result with an expected text is false when the parameter was not sent.
std::optional<std::string> value(const Pairs& pairs, const std::string& key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return v;
  return std::nullopt;
}

// Computes the PKCE S256 challenge of a verifier. The 32 digest bytes become 44 base64 characters
// including one "=", and dropping that leaves the 43 that auth_page demands. The 64-byte buffer
// also has room for the terminator EVP_EncodeBlock writes.
std::string s256(const std::string& verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> d{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), d.data());
  std::array<unsigned char, 64> b{};
  int n = EVP_EncodeBlock(b.data(), d.data(), static_cast<int>(d.size()));
  std::string out(reinterpret_cast<const char*>(b.data()), static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  // The URL-safe alphabet replaces + with - and / with _, as the challenge travels in a query
  // string.
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::string random_text(std::size_t n) {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, so server threads can draw text without sharing a lock.
  thread_local std::mt19937_64 rng(std::random_device{}());
  // The bounds are inclusive, and sizeof also counts the terminating zero: 36 characters make
  // sizeof 37, so the last valid index is 35.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(alphabet) - 2);
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(alphabet[pick(rng)]);
  return s;
}

// A date of the service as ISO text, when it is one of the forms the service writes.
std::optional<std::string> iso_of(const json& v) {
  // Accepts 2024-12-31 as it is and turns 31.12.2024 into 2024-12-31. Year-first text sorts like
  // the dates themselves, which lets paged compare plain strings. The shape is checked, not the
  // calendar, so a month 99 would pass.
  if (!v.is_string()) return std::nullopt;
  const std::string s = v.get<std::string>();
  auto digits = [&](std::size_t at, std::size_t n) {
    for (std::size_t i = at; i < at + n; ++i)
      if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
  };
  if (s.size() == 10 && digits(0, 4) && s[4] == '-' && digits(5, 2) && s[7] == '-' && digits(8, 2)) return s;
  if (s.size() == 10 && digits(0, 2) && s[2] == '.' && digits(3, 2) && s[5] == '.' && digits(6, 4))
    return s.substr(6, 4) + "-" + s.substr(3, 2) + "-" + s.substr(0, 2);
  return std::nullopt;
}

// Title and body go in unescaped because the body is itself HTML; callers escape whatever they put
// into attributes.
std::string page_html(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body>" + body +
         "</body></html>";
}

}  // namespace

// Returns the first match. A missing header and an empty one both come back as an empty string.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return v;
  return {};
}

// Port 0 lets the system choose a free port. Binding happens before the thread starts, so the port
// is known when the constructor returns, and a failed bind throws while there is no thread to
// join. The final wait ensures that the server runs before a test sends its first request.
StandinAccounting::StandinAccounting(int port) : server_(std::make_unique<httplib::Server>()) {
  reset();
  // An idle connection kept open occupies a server thread until this timeout, so a short one lets
  // shutdown finish soon.
  server_->set_keep_alive_timeout(1);
  // httplib writes headers and body separately; without this each answer waits for a delayed ACK.
  server_->set_tcp_nodelay(true);
  route();
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ <= 0) throw std::runtime_error("the accounting stand-in cannot listen");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Handlers waiting in a stall or between dripped bytes are released first, through stopping_ and
// the notification. Otherwise the server thread would wait for them and the join would not return.
StandinAccounting::~StandinAccounting() {
  {
    std::lock_guard l(m_);
    stopping_ = true;
  }
  stall_cv_.notify_all();
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

// One server for the whole process, started on first use. The environment variables point all
// three service addresses at it, so this has to be called before the code under test reads them.
StandinAccounting& StandinAccounting::process_instance() {
  static StandinAccounting instance;
  // A second static runs the setenv calls once and only after the instance exists, as the address
  // needs the bound port.
  static const bool pointed = [] {
    const std::string base = instance.base_url();
    ::setenv("QUILLBOX_IDP_URL", base.c_str(), 1);
    ::setenv("QUILLBOX_WEBAPP_URL", base.c_str(), 1);
    ::setenv("QUILLBOX_API_URL", base.c_str(), 1);
    return true;
  }();
  (void)pointed;
  return instance;
}

std::string StandinAccounting::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Returns all settings, data and sign-in state to their defaults under one lock. Clearing stalls_
// and notifying also frees requests that are being held. counter_ is left alone, so tokens and
// session ids made after a reset do not repeat earlier numbers.
void StandinAccounting::reset() {
  std::lock_guard l(m_);
  requests_.clear();
  fixed_.clear();
  latency_ = std::chrono::milliseconds(0);
  delays_.clear();
  stalls_.clear();
  stall_cv_.notify_all();
  users_ = {AccountUser{"user@example.ch", "correct horse", std::nullopt}};
  sessions_.clear();
  codes_.clear();
  refresh_tokens_.clear();
  access_tokens_.clear();
  access_order_.clear();
  secrets_.clear();
  token_requests_.clear();
  expires_in_ = 300;
  clock_ahead_ = std::chrono::seconds(0);
  access_ends_.clear();
  accounts_.clear();
  companies_.clear();
  modules_.clear();
  reports_.clear();
  supplier_credit_notes_.clear();
  years_.clear();
  journal_.clear();
  scn_documents_.clear();
  omit_meta_ = false;
  pdf_base_.clear();
  drips_.clear();
  // Takes the login page mutex while m_ is held. login_action nests them in the same order, and
  // taking them the other way round anywhere could deadlock.
  set_login_page({});
}

void StandinAccounting::set_login_page(LoginPage page) {
  std::lock_guard l(login_page_m_);
  login_page_ = std::move(page);
}

// Has its own mutex because login_form and login_action read these settings while m_ may already
// be held. The count of cookies is at least 1, since AUTH_SESSION_ID is always sent and counts as
// the first.
StandinAccounting::LoginPage StandinAccounting::login_page() const {
  std::lock_guard l(login_page_m_);
  LoginPage page = login_page_;
  page.cookies = std::max<std::size_t>(page.cookies, 1);
  return page;
}

void StandinAccounting::set_users(std::vector<AccountUser> users) {
  std::lock_guard l(m_);
  users_ = std::move(users);
}

// Applies to tokens that the token endpoint hands out from now on; issue_tokens is given its own
// lifetime.
void StandinAccounting::set_expires_in(std::uint64_t seconds) {
  std::lock_guard l(m_);
  expires_in_ = seconds;
}

// Counts attempts, not successes: token raises the number before it checks anything. A grant type
// that was never asked for gives 0.
std::size_t StandinAccounting::token_requests(const std::string& grant_type) const {
  std::lock_guard l(m_);
  auto it = token_requests_.find(grant_type);
  return it == token_requests_.end() ? 0 : it->second;
}

// Lists the tokens in the order of issue and keeps those that have expired since, because
// advance_clock removes them only from the set of valid ones.
std::vector<std::string> StandinAccounting::issued_access_tokens() const {
  std::lock_guard l(m_);
  return access_order_;
}

// Gathers the codes, verifiers and tokens seen since the last reset, plus the passwords and
// one-time codes of the current users. Users replaced by set_users no longer contribute.
std::vector<std::string> StandinAccounting::secrets() const {
  std::lock_guard l(m_);
  std::vector<std::string> out = secrets_;
  for (const auto& u : users_) {
    out.push_back(u.password);
    if (u.otp) out.push_back(*u.otp);
  }
  return out;
}

// Gives a test valid tokens without a sign-in. The refresh token works at the token endpoint too,
// as it is entered in the same table.
StandinAccounting::IssuedTokens StandinAccounting::issue_tokens(std::uint64_t expires_in) {
  std::lock_guard l(m_);
  return mint_tokens("issued", expires_in);
}

// The caller must hold m_; this method changes the token tables without locking. The counter is
// raised once per pair, so an access token starting "at-7-" belongs to the refresh token starting
// "rt-7-".
StandinAccounting::IssuedTokens StandinAccounting::mint_tokens(const std::string& user, std::uint64_t expires_in) {
  IssuedTokens t;
  t.access_token = "at-" + std::to_string(++counter_) + "-" + random_text(32);
  t.refresh_token = "rt-" + std::to_string(counter_) + "-" + random_text(32);
  t.expires_in = expires_in;
  access_tokens_.insert(t.access_token);
  // The end lies on the shifted clock: with the clock 60 s ahead and a lifetime of 300 s, it is
  // 360 s after the real present.
  access_ends_[t.access_token] = std::chrono::steady_clock::now() + clock_ahead_ + std::chrono::seconds(expires_in);
  access_order_.push_back(t.access_token);
  refresh_tokens_[t.refresh_token] = user;
  secrets_.push_back(t.access_token);
  secrets_.push_back(t.refresh_token);
  return t;
}

// Access tokens expire only in this call; real time passing does not end them, because authorised
// merely looks into the set of valid tokens. A token with a lifetime of 300 s is refused after
// advancing by 301 s. Refresh tokens are not touched.
void StandinAccounting::advance_clock(std::chrono::seconds by) {
  std::lock_guard l(m_);
  clock_ahead_ += by;
  const auto now = std::chrono::steady_clock::now() + clock_ahead_;
  for (const auto& [token, end] : access_ends_)
    if (end < now) access_tokens_.erase(token);
}

// Access tokens already issued stay valid, so a client notices this only when it next tries to
// refresh.
void StandinAccounting::revoke_refresh_tokens() {
  std::lock_guard l(m_);
  refresh_tokens_.clear();
}

void StandinAccounting::add_account(json tenant) {
  std::lock_guard l(m_);
  accounts_.push_back(std::move(tenant));
}

// The account need not have been added before; its list of companies is created on first use and
// served under that uuid.
void StandinAccounting::add_company(const std::string& account_uuid, json tenant) {
  std::lock_guard l(m_);
  companies_[account_uuid].push_back(std::move(tenant));
}

// Replaces the list. A tenant that was never set gets Starter and Accounting from api, whereas an
// empty list set here is served as empty.
void StandinAccounting::set_modules(const std::string& tenant_id, std::vector<std::string> modules) {
  std::lock_guard l(m_);
  modules_[tenant_id] = std::move(modules);
}

// The report kind is the last segment of the request path, such as "receipts", and has to match it
// exactly for the entries to be found.
void StandinAccounting::set_report(const std::string& tenant_id, const std::string& report_kind,
                                   std::vector<json> entries) {
  std::lock_guard l(m_);
  reports_[{tenant_id, report_kind}] = std::move(entries);
}

void StandinAccounting::set_supplier_credit_notes(const std::string& tenant_id, std::vector<json> entries) {
  std::lock_guard l(m_);
  supplier_credit_notes_[tenant_id] = std::move(entries);
}

void StandinAccounting::set_accounting_years(const std::string& tenant_id, std::vector<json> years) {
  std::lock_guard l(m_);
  years_[tenant_id] = std::move(years);
}

// The year id must be the one given in the accounting years, because a client takes it from there
// into the path of the journal request.
void StandinAccounting::set_journal(const std::string& tenant_id, std::uint64_t year_id, std::vector<json> lines) {
  std::lock_guard l(m_);
  journal_[{tenant_id, year_id}] = std::move(lines);
}

// Setting an empty list differs from setting nothing: the first answers with no documents, the
// second with one generated document.
void StandinAccounting::set_supplier_credit_note_documents(const std::string& tenant_id, const std::string& uuid,
                                                           std::vector<std::string> urls) {
  std::lock_guard l(m_);
  scn_documents_[{tenant_id, uuid}] = std::move(urls);
}

void StandinAccounting::set_omit_meta(bool omit) {
  std::lock_guard l(m_);
  omit_meta_ = omit;
}

// Trailing slashes are removed because pdf_url adds its own. An empty base switches back to the
// address of this server.
void StandinAccounting::set_pdf_base(std::string base) {
  std::lock_guard l(m_);
  while (!base.empty() && base.back() == '/') base.pop_back();
  pdf_base_ = std::move(base);
}

std::string StandinAccounting::pdf_base() const {
  std::lock_guard l(m_);
  return pdf_base_.empty() ? base_url() : pdf_base_;
}

// Takes m_ through pdf_base, so it must not be called with m_ held. With the default base the
// address leads back to this server, whose /pdf/ branch answers it.
std::string StandinAccounting::pdf_url(const std::string& kind, const std::string& tenant_id,
                                       const std::string& remote_id) const {
  return pdf_base() + "/pdf/" + kind + "/" + tenant_id + "/" + remote_id + ".pdf";
}

// Builds a one-page PDF with the path as its visible text, so the same address gives the same
// bytes and different addresses give different files. The stream length is computed because it
// varies with the path.
std::string StandinAccounting::pdf_body(const std::string& path) {
  const std::string text = "Quillbox stand-in document " + path;
  std::string stream = "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET";
  std::string pdf = "%PDF-1.4\n";
  pdf += "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
  pdf += "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n";
  pdf += "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >> endobj\n";
  pdf += "4 0 obj << /Length " + std::to_string(stream.size()) + " >> stream\n" + stream + "\nendstream endobj\n";
  pdf += "trailer << /Root 1 0 R >>\n%%EOF\n";
  return pdf;
}

// Answers for the same method and path are kept side by side and tried in the order they were
// added. The path must be given without its query string.
void StandinAccounting::answer(const std::string& method, const std::string& path, FixedAnswer a) {
  std::lock_guard l(m_);
  fixed_.emplace(std::make_pair(method, path), std::move(a));
}

void StandinAccounting::set_latency(std::chrono::milliseconds latency) {
  std::lock_guard l(m_);
  latency_ = latency;
}

// Matches by the beginning of the path, and the time adds to the general latency and to any other
// matching prefix. With a latency of 50 ms, 100 ms for /webapi/ and 200 ms for /webapi/accounts, a
// request to /webapi/accounts takes at least 350 ms.
void StandinAccounting::delay(const std::string& path_prefix, std::chrono::milliseconds latency) {
  std::lock_guard l(m_);
  delays_[path_prefix] = latency;
}

void StandinAccounting::stall(const std::string& path_prefix) {
  std::lock_guard l(m_);
  stalls_.insert(path_prefix);
}

// The notification follows the release of the lock, so woken handlers do not at once block on it
// again.
void StandinAccounting::unstall() {
  {
    std::lock_guard l(m_);
    stalls_.clear();
  }
  stall_cv_.notify_all();
}

void StandinAccounting::drip(const std::string& path_prefix, std::chrono::milliseconds every) {
  std::lock_guard l(m_);
  drips_[path_prefix] = every;
}

// Replaces a finished body by a provider that sends one byte per interval: 1000 bytes at 10 ms
// each take about 10 s. It has to run after the answer is complete, and does nothing when no
// prefix matches.
void StandinAccounting::drip_answer(const httplib::Request& req, httplib::Response& res) {
  std::optional<std::chrono::milliseconds> every;
  {
    std::lock_guard l(m_);
    const std::string p = req.target.substr(0, req.target.find('?'));
    for (const auto& [prefix, e] : drips_)
      if (p.rfind(prefix, 0) == 0) every = e;
  }
  if (!every) return;
  // httplib calls the provider after this method has returned, so the body lives in a shared
  // pointer that the callback keeps.
  auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  const std::string type = res.get_header_value("Content-Type");
  // Removed because set_content_provider sets the content type again, and the answer should carry
  // it once.
  res.headers.erase("Content-Type");
  res.set_content_provider(body->size(), type.c_str(),
                           [this, body, every](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             std::unique_lock l(m_);
                             // Serves as a sleep that shutdown can cut short: when stopping_ is
                             // set the callback returns false, which breaks off the answer.
                             if (stall_cv_.wait_for(l, *every, [this] { return stopping_; })) return false;
                             // The lock is given up before the write, so a client that reads
                             // slowly does not block the rest of the server.
                             l.unlock();
                             return sink.write(body->data() + offset, 1);
                           });
}

std::vector<RecordedRequest> StandinAccounting::requests() const {
  std::lock_guard l(m_);
  return requests_;
}

std::vector<RecordedRequest> StandinAccounting::requests_to(const std::string& path_prefix) const {
  std::lock_guard l(m_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_)
    if (r.path.rfind(path_prefix, 0) == 0) out.push_back(r);
  return out;
}

void StandinAccounting::clear_requests() {
  std::lock_guard l(m_);
  requests_.clear();
}

// Splits the raw target, so path and query are kept exactly as sent, with their escapes. The copy
// is made before locking, to hold m_ for the append alone.
void StandinAccounting::record(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  auto q = req.target.find('?');
  r.path = req.target.substr(0, q);
  if (q != std::string::npos) r.query = req.target.substr(q + 1);
  for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
  r.body = req.body;
  std::lock_guard l(m_);
  requests_.push_back(std::move(r));
}

// Looks for a fixed answer by method and path without the query. An answer tied to a page is
// passed over unless the page parameter equals it, which leaves other pages to later entries or to
// the normal handling.
bool StandinAccounting::fixed(const httplib::Request& req, httplib::Response& res) {
  const std::string path = req.target.substr(0, req.target.find('?'));
  std::lock_guard l(m_);
  auto [begin, end] = fixed_.equal_range({req.method, path});
  for (auto it = begin; it != end; ++it) {
    FixedAnswer& a = it->second;
    if (a.page && req.get_param_value("page") != *a.page) continue;
    res.status = a.status;
    for (const auto& [k, v] : a.headers) res.set_header(k, v);
    res.set_content(a.body, a.content_type);
    // A count of 0 means the answer stays for good; a positive one is used up. Erasing ends the
    // life of both a and it, so the return has to follow directly.
    if (a.times > 0 && --a.times == 0) fixed_.erase(it);
    return true;
  }
  return false;
}

void StandinAccounting::route() {
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    // Recorded before any delay or stall, so a test can see that a request has arrived while its
    // answer is still held back.
    record(req);
    std::chrono::milliseconds latency;
    {
      // The total is worked out under the lock but slept off outside it, so one slow answer does
      // not hold up other requests or the test.
      std::lock_guard l(m_);
      latency = latency_;
      const std::string p = req.target.substr(0, req.target.find('?'));
      for (const auto& [prefix, extra] : delays_)
        if (p.rfind(prefix, 0) == 0) latency += extra;
    }
    if (latency.count() > 0) std::this_thread::sleep_for(latency);
    {
      std::unique_lock l(m_);
      const std::string p = req.target.substr(0, req.target.find('?'));
      auto stalled = [&] {
        // Shutdown overrides every stall; without this the destructor would wait for a handler
        // that nothing releases.
        if (stopping_) return false;
        for (const auto& prefix : stalls_)
          if (p.rfind(prefix, 0) == 0) return true;
        return false;
      };
      // The condition is checked again after each wake-up, so a thread woken for another reason
      // goes back to waiting while its prefix is still stalled.
      stall_cv_.wait(l, [&] { return !stalled(); });
    }
    // Fixed answers come before all built-in behaviour, including the token check, so a test can
    // replace any answer without signing in.
    if (fixed(req, res)) return;
    const std::string path = req.target.substr(0, req.target.find('?'));
    if (path == "/realms/common/protocol/openid-connect/auth" && req.method == "GET") return auth_page(req, res);
    if (path == "/realms/common/login-actions/authenticate" && req.method == "POST") return login_action(req, res);
    if (path == "/realms/common/protocol/openid-connect/token" && req.method == "POST") return token(req, res);
    if (path == "/oauthcb") {
      res.set_content(page_html("Quillbox", "<p>Signed in.</p>"), "text/html");
      return;
    }
    if (path.rfind("/pdf/", 0) == 0 && req.method == "GET") {
      res.set_content(pdf_body(path), "application/pdf");
      return;
    }
    if (path.rfind("/webapi/", 0) == 0 || path.rfind("/accounts/", 0) == 0) return api(req, res);
    res.status = 404;
    res.set_content(R"({"message":"Not found"})", "application/json");
  };
  // Captures handle by value because the server keeps this function long after route has returned.
  // Dripping comes last, as it needs the finished body.
  auto answer = [this, handle](const httplib::Request& req, httplib::Response& res) {
    handle(req, res);
    drip_answer(req, res);
  };
  // The patterns match every path, so unknown ones are recorded too and get the 404 from handle.
  server_->Get(".*", answer);
  server_->Post(".*", answer);
  server_->Patch(".*", answer);
  server_->Put(".*", answer);
  server_->Delete(".*", answer);
}

// Reads its settings through login_page, which does not use m_: auth_page calls this without m_,
// login_action with it held.
std::string StandinAccounting::login_form(const std::string& sid, bool wrong) const {
  const LoginPage page = login_page();
  std::string action = base_url() + "/realms/common/login-actions/authenticate?session_code=" + sid +
                       "&amp;execution=login&amp;tab_id=t1";
  if (page.action) {
    action.clear();
    std::string given = *page.action;
    // Each search begins at the front again. It ends because a session id consists of letters and
    // digits and so cannot bring in a new "{sid}".
    for (auto at = given.find("{sid}"); at != std::string::npos; at = given.find("{sid}")) given.replace(at, 5, sid);
    // Escapes the given address for use in an HTML attribute, so a client has to undo the escapes
    // to get the real action. The default address above is written with them already.
    for (char c : given) {
      if (c == '&')
        action += "&amp;";
      else if (c == '"')
        action += "&quot;";
      else if (c == '<')
        action += "&lt;";
      else if (c == '>')
        action += "&gt;";
      else
        action += c;
    }
  }
  std::string body;
  // Puts bulk in front of the form. For a padding of 10000, style rules fill up to about 5000
  // bytes and image data the rest, so the form starts only after that much text.
  if (page.padding > 0) {
    body += "<style>";
    for (int i = 0; body.size() < page.padding / 2; ++i)
      body += ".kc-" + std::to_string(i) + "{margin:0 auto;padding:4px 8px;color:#123456}\n";
    body += "</style><img alt=\"\" src=\"data:image/png;base64,";
    while (body.size() < page.padding) body += "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk";
    body += "\">";
  }
  body += "<div id=\"kc-form\">";
  if (wrong) body += "<span id=\"input-error\">Invalid username or password.</span>";
  body += "<form id=\"kc-form-login\" action=\"" + action +
          "\" method=\"post\"><input id=\"username\" name=\"username\" type=\"text\">"
          "<input id=\"password\" name=\"password\" type=\"password\">"
          "<input id=\"kc-login\" name=\"login\" type=\"submit\" value=\"Anmelden\"></form></div>";
  return page_html("Anmelden", body);
}

// The attempt number makes the action address differ from one form to the next; login_action does
// not read it.
std::string StandinAccounting::otp_form(const std::string& sid, int attempt, bool wrong) const {
  const std::string action = base_url() + "/realms/common/login-actions/authenticate?session_code=" + sid +
                             "&amp;execution=otp&amp;attempt=" + std::to_string(attempt);
  std::string body;
  if (wrong) body += "<span id=\"input-error\">Invalid authenticator code.</span>";
  body += "<form id=\"kc-otp-login-form\" action=\"" + action +
          "\" method=\"post\"><input id=\"otp\" name=\"otp\" autocomplete=\"one-time-code\" type=\"text\">"
          "<input name=\"login\" type=\"submit\" value=\"Anmelden\"></form>";
  return page_html("Einmalcode", body);
}

// Checks the authorisation request parameter by parameter and answers the first mismatch with
// status 400 and an error page. Only a complete request opens a session, which keeps what the
// later steps need: state, challenge and redirect address. A target without a query gives no pairs
// and fails at the client id.
void StandinAccounting::auth_page(const httplib::Request& req, httplib::Response& res) {
  const auto q = parse_form(
      req.target.substr(req.target.find('?') == std::string::npos ? req.target.size() : req.target.find('?') + 1));
  auto bad = [&](const std::string& why) {
    res.status = 400;
    res.set_content(page_html("Error", "<p>" + why + "</p>"), "text/html");
  };
  const std::string expected_redirect = webapp_url() + "/oauthcb";
  if (value(q, "client_id") != "abaninja-webui") return bad("Client not found.");
  if (value(q, "redirect_uri") != expected_redirect) return bad("Invalid parameter: redirect_uri");
  if (value(q, "response_type") != "code" || value(q, "response_mode") != "fragment")
    return bad("Invalid parameter: response_type");
  // 43 characters is the length of a SHA-256 digest in base64url without padding, so a challenge
  // of another length cannot be an S256 one.
  if (value(q, "code_challenge_method") != "S256" || value(q, "code_challenge").value_or("").size() != 43)
    return bad("Invalid parameter: code_challenge");
  if (!value(q, "state") || !value(q, "nonce") || !value(q, "scope")) return bad("Invalid request");

  std::string sid;
  {
    std::lock_guard l(m_);
    sid = "s" + std::to_string(++counter_) + random_text(8);
    LoginSession s;
    s.state = *value(q, "state");
    s.nonce = *value(q, "nonce");
    s.challenge = *value(q, "code_challenge");
    s.redirect_uri = *value(q, "redirect_uri");
    s.scope = *value(q, "scope");
    sessions_[sid] = std::move(s);
  }
  res.set_header("Set-Cookie", "AUTH_SESSION_ID=" + sid + "; Path=/realms/common/; HttpOnly");
  // Starts at 1 because AUTH_SESSION_ID is the first cookie: a setting of 3 adds KC_1 and KC_2.
  for (std::size_t i = 1, n = login_page().cookies; i < n; ++i)
    res.headers.emplace("Set-Cookie", "KC_" + std::to_string(i) + "=" + sid + "; Path=/realms/common/");
  res.set_content(login_form(sid, false), "text/html;charset=utf-8");
}

// Ends a successful sign-in; the caller holds m_. The code is tied to the redirect address, the
// challenge and the user, which token checks or takes over later. State and code go into the
// fragment, as the requested response mode says.
std::string StandinAccounting::redirect_to_app(const std::string& sid, LoginSession& s) {
  const std::string code = "code-" + random_text(24);
  codes_[code] = IssuedCode{"abaninja-webui", s.redirect_uri, s.challenge, s.user};
  secrets_.push_back(code);
  const std::string location = s.redirect_uri + "#state=" + s.state + "&session_state=" + sid + "&code=" + code;
  // s refers to this very session, so the address is built before the erase and the caller must
  // not use s afterwards.
  sessions_.erase(sid);
  return location;
}

// Handles both steps of the sign-in, told apart by the execution parameter in the form's action. A
// wrong password or code keeps the session and shows the form again under the same id; success
// removes the session. m_ is held from the session lookup to the end.
void StandinAccounting::login_action(const httplib::Request& req, httplib::Response& res) {
  const auto q = parse_form(req.target.substr(req.target.find('?') + 1));
  const auto form = parse_form(req.body);
  const std::string sid = value(q, "session_code").value_or("");
  const std::string execution = value(q, "execution").value_or("");
  auto bad = [&](const std::string& why) {
    res.status = 400;
    res.set_content(page_html("Error", "<p>" + why + "</p>"), "text/html");
  };
  const std::string cookie = req.get_header_value("Cookie");
  std::lock_guard l(m_);
  auto it = sessions_.find(sid);
  if (it == sessions_.end()) return bad("Your login attempt timed out.");
  // The session id in the address is not enough: the client must also send back the cookie from
  // auth_page, and every extra KC_ cookie with it.
  if (cookie.find("AUTH_SESSION_ID=" + sid) == std::string::npos) return bad("Cookie not found.");
  for (std::size_t i = 1, n = login_page().cookies; i < n; ++i)
    if (cookie.find("KC_" + std::to_string(i) + "=" + sid) == std::string::npos) return bad("Cookie not found.");
  LoginSession& s = it->second;

  if (execution == "login") {
    const auto username = value(form, "username").value_or("");
    const auto password = value(form, "password").value_or("");
    const AccountUser* user = nullptr;
    for (const auto& u : users_)
      if (u.email == username && u.password == password) user = &u;
    if (user == nullptr) {
      res.set_content(login_form(sid, true), "text/html;charset=utf-8");
      return;
    }
    // Remembered before the second step, which has no username field and finds its user through
    // the session.
    s.user = user->email;
    if (user->otp) {
      s.otp_attempts = 1;
      res.set_content(otp_form(sid, s.otp_attempts, false), "text/html;charset=utf-8");
      return;
    }
    res.status = 302;
    res.set_header("Location", redirect_to_app(sid, s));
    return;
  }
  if (execution == "otp") {
    const AccountUser* user = nullptr;
    for (const auto& u : users_)
      if (u.email == s.user) user = &u;
    // A session that has not passed the password step has no matching user yet, so going straight
    // to the code step ends here. So does a user without a one-time code.
    if (user == nullptr || !user->otp) return bad("Unexpected step.");
    // The value of the submit button is required as well, because a browser sends it along with
    // the form.
    if (value(form, "otp") == user->otp && value(form, "login") == "Anmelden") {
      res.status = 302;
      res.set_header("Location", redirect_to_app(sid, s));
      return;
    }
    ++s.otp_attempts;
    res.set_content(otp_form(sid, s.otp_attempts, true), "text/html;charset=utf-8");
    return;
  }
  bad("Unknown step.");
}

// Exchanges a code or a refresh token for a new pair of tokens. It reads the parameters from a
// JSON object or a form body into the same list, so the checks below serve both.
void StandinAccounting::token(const httplib::Request& req, httplib::Response& res) {
  Pairs form;
  if (req.get_header_value("Content-Type").rfind("application/json", 0) == 0) {
    // Parsing without exceptions turns broken JSON into a value that is not an object. The list
    // then stays empty and the request fails as an invalid client. Members that are not strings
    // are left out.
    auto j = json::parse(req.body, nullptr, false);
    if (j.is_object())
      for (auto& [k, v] : j.items())
        if (v.is_string()) form.emplace_back(k, v.get<std::string>());
  } else {
    form = parse_form(req.body);
  }
  auto fail = [&](const std::string& error, const std::string& why) {
    res.status = 400;
    res.set_content(json{{"error", error}, {"error_description", why}}.dump(), "application/json");
  };
  const std::string grant = value(form, "grant_type").value_or("");
  std::lock_guard l(m_);
  ++token_requests_[grant];
  if (value(form, "client_id") != "abaninja-webui") return fail("invalid_client", "Invalid client");
  std::string user;
  if (grant == "authorization_code") {
    const std::string code = value(form, "code").value_or("");
    auto it = codes_.find(code);
    if (it == codes_.end()) return fail("invalid_grant", "Code not valid");
    // A copy, because the next line erases the entry. As that happens before the checks, a failed
    // exchange uses up the code too.
    IssuedCode issued = it->second;
    codes_.erase(it);  // a code is used once
    const std::string verifier = value(form, "code_verifier").value_or("");
    secrets_.push_back(verifier);
    if (value(form, "redirect_uri") != issued.redirect_uri) return fail("invalid_grant", "Incorrect redirect_uri");
    // The length limits are those of PKCE. Hashing the verifier must give the challenge sent at
    // the start, which ties the exchange to the client that began the sign-in.
    if (verifier.size() < 43 || verifier.size() > 128 || s256(verifier) != issued.challenge)
      return fail("invalid_grant", "PKCE verification failed");
    user = issued.user;
  } else if (grant == "refresh_token") {
    // The refresh token is not removed when used, so the old one goes on working next to the new
    // one until it is revoked or the state is reset.
    auto it = refresh_tokens_.find(value(form, "refresh_token").value_or(""));
    if (it == refresh_tokens_.end()) return fail("invalid_grant", "Invalid refresh token");
    user = it->second;
  } else {
    return fail("unsupported_grant_type", "Unsupported grant type");
  }
  const IssuedTokens t = mint_tokens(user, expires_in_);
  res.set_content(json{{"access_token", t.access_token},
                       {"expires_in", expires_in_},
                       {"refresh_expires_in", 1800},
                       {"refresh_token", t.refresh_token},
                       {"token_type", "Bearer"},
                       {"not-before-policy", 0},
                       {"scope", "openid email"}}
                      .dump(),
                  "application/json");
}

// Returns true for a known access token and leaves the answer untouched; otherwise it writes the
// 401 itself, and the caller just has to return.
bool StandinAccounting::authorised(const httplib::Request& req, httplib::Response& res) {
  const std::string auth = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  bool ok = false;
  if (auth.rfind(prefix, 0) == 0) {
    std::lock_guard l(m_);
    ok = access_tokens_.contains(auth.substr(prefix.size()));
  }
  if (!ok) {
    res.status = 401;
    res.set_content(R"({"message":"Unauthenticated."})", "application/json");
  }
  return ok;
}

// Filters by date, cuts out one page and adds the paging details. It takes m_ for a moment, so
// callers must have released it, and they pass a list of their own that the pointers in kept refer
// to.
void StandinAccounting::paged(const httplib::Request& req, httplib::Response& res, const std::vector<json>& items,
                              const char* date_key, const std::string& from, const std::string& to) {
  std::vector<const json*> kept;
  for (const auto& item : items) {
    std::optional<std::string> d;
    if (item.is_object() && item.contains(date_key)) d = iso_of(item[date_key]);
    // Both bounds are inclusive and an empty one does not limit. An item whose date is missing or
    // in an unknown form stays in the list.
    if (d && ((!from.empty() && *d < from) || (!to.empty() && *d > to))) continue;
    kept.push_back(&item);
  }
  std::size_t per_page = 1000;
  std::size_t page = 1;
  // std::stoul throws on text that does not start with a number, which becomes a 422.
  try {
    if (req.has_param("per_page")) per_page = std::stoul(req.get_param_value("per_page"));
    if (req.has_param("page")) page = std::stoul(req.get_param_value("page"));
  } catch (...) {
    res.status = 422;
    res.set_content(R"({"message":"Invalid paging"})", "application/json");
    return;
  }
  // Zero would divide by zero below, so it means the default size.
  if (per_page == 0) per_page = 1000;
  json data = json::array();
  // With 25 items, 10 per page and page 3, this takes the indexes 20 to 24. A page past the end
  // gives an empty list, not an error.
  for (std::size_t i = (page - 1) * per_page; i < kept.size() && i < page * per_page; ++i) data.push_back(*kept[i]);
  // Rounds up: (25 + 9) / 10 = 3. An empty list still counts as one page.
  const std::size_t max_page = std::max<std::size_t>(1, (kept.size() + per_page - 1) / per_page);
  json body{{"data", data}};
  bool omit;
  {
    std::lock_guard l(m_);
    omit = omit_meta_;
  }
  if (!omit)
    body["meta"] = {
        {"current_page", page}, {"max_page", max_page}, {"per_page", per_page}, {"total_entries", kept.size()}};
  res.set_content(body.dump(), "application/json");
}

// Demands a valid token before looking at the path, so an unknown path without a token gives 401
// and with one 404. The branches try patterns against the whole path, and the captured segments
// pick the data.
void StandinAccounting::api(const httplib::Request& req, httplib::Response& res) {
  if (!authorised(req, res)) return;
  const std::string path = req.target.substr(0, req.target.find('?'));
  std::smatch m;
  auto is = [&](const char* pattern) {
    // Compiling a regex is slow, so each thread keeps its own compiled patterns, which also needs
    // no lock. m refers into path, and both live until the end of this call.
    static thread_local std::map<std::string, std::regex> cache;
    auto it = cache.find(pattern);
    if (it == cache.end()) it = cache.emplace(pattern, std::regex(pattern)).first;
    return std::regex_match(path, m, it->second);
  };
  auto send = [&](const json& data) { res.set_content(json{{"data", data}}.dump(), "application/json"); };
  auto not_found = [&] {
    res.status = 404;
    res.set_content(R"({"message":"Not found"})", "application/json");
  };
  const bool get = req.method == "GET";

  if (get && path == "/webapi/accounts") {
    std::lock_guard l(m_);
    return send(json(accounts_));
  }
  if (get && is(R"(/webapi/accounts/([^/]+)/companies)")) {
    std::lock_guard l(m_);
    auto it = companies_.find(m[1]);
    return send(it == companies_.end() ? json::array() : json(it->second));
  }
  if (get && is(R"(/webapi/accounts/([^/]+)/definitions/modules)")) {
    std::lock_guard l(m_);
    auto it = modules_.find(m[1]);
    return send(it == modules_.end() ? json::array({"Starter", "Accounting"}) : json(it->second));
  }
  if (get && is(R"(/webapi/accounts/([^/]+)/pagination/reports/([^/]+))")) {
    // The entries are copied inside the lock and paged is called after it is released, because
    // paged locks m_ itself. The branches for credit notes and the journal do the same.
    std::vector<json> items;
    {
      std::lock_guard l(m_);
      auto it = reports_.find({m[1], m[2]});
      if (it != reports_.end()) items = it->second;
    }
    return paged(req, res, items, "invoice_date", req.get_param_value("date_range_from"),
                 req.get_param_value("date_range_to"));
  }
  if (get && is(R"(/webapi/accounts/([^/]+)/pagination/suppliers/supplier-credit-notes)")) {
    std::vector<json> items;
    {
      std::lock_guard l(m_);
      auto it = supplier_credit_notes_.find(m[1]);
      if (it != supplier_credit_notes_.end()) items = it->second;
    }
    return paged(req, res, items, "invoice_date", req.get_param_value("extend_search[raw_invoice_date_DATE_FROM]"),
                 req.get_param_value("extend_search[raw_invoice_date_DATE_TO]"));
  }
  if (get && is(R"(/webapi/accounts/([^/]+)/accounting_years)")) {
    std::lock_guard l(m_);
    auto it = years_.find(m[1]);
    return send(it == years_.end() ? json::array() : json(it->second));
  }
  if (get && is(R"(/webapi/accounts/([^/]+)/pagination/accounting/journal/([0-9]+))")) {
    std::vector<json> items;
    {
      std::lock_guard l(m_);
      // The pattern admits digits only for the year, so the conversion is never given other text.
      auto it = journal_.find({m[1], std::stoull(m[2])});
      if (it != journal_.end()) items = it->second;
    }
    return paged(req, res, items, "valuta_date", req.get_param_value("extend_search[valuta_date_DATE_FROM]"),
                 req.get_param_value("extend_search[valuta_date_DATE_TO]"));
  }
  // Nothing is looked up here: any receipt id gets an address made from the tenant and the id.
  if (get && is(R"(/webapi/accounts/([^/]+)/receipts/([^/]+))"))
    return send({{"id", m[2]}, {"pdf_url", pdf_url("receipt", m[1], m[2])}});
  if (req.method == "PATCH" && is(R"(/accounts/([^/]+)/documents/v2/invoices/([^/]+)/actions/downloadPdf)"))
    return send({{"downloadUrl", pdf_url("invoice", m[1], m[2])}});
  if (req.method == "PATCH" && is(R"(/webapi/accounts/([^/]+)/invoices/([^/]+))")) {
    auto body = json::parse(req.body, nullptr, false);
    // The body must be an object with the action downloadPdf and an invoice_date; the date's value
    // is not examined. Broken JSON ends here as well.
    if (!body.is_object() || body.value("action", "") != "downloadPdf" || !body.contains("invoice_date")) {
      res.status = 422;
      res.set_content(R"({"message":"The action field is required."})", "application/json");
      return;
    }
    return send({{"downloadUrl", pdf_url("credit-note", m[1], m[2])}});
  }
  if (get && is(R"(/accounts/([^/]+)/documents/v2/supplier-credit-notes/([^/]+))")) {
    std::vector<std::string> urls;
    // Tells a list set to empty from one never set, as urls is empty in both cases.
    bool seeded = false;
    {
      std::lock_guard l(m_);
      auto it = scn_documents_.find({m[1], m[2]});
      if (it != scn_documents_.end()) {
        urls = it->second;
        seeded = true;
      }
    }
    // Runs after the lock has been released, since pdf_url takes m_ through pdf_base.
    if (!seeded) urls = {pdf_url("supplier-credit-note", m[1], m[2])};
    json docs = json::array();
    for (std::size_t i = 0; i < urls.size(); ++i)
      docs.push_back({{"name", "attachment-" + std::to_string(i + 1) + ".pdf"}, {"documentUrl", urls[i]}});
    return send({{"uuid", m[2]}, {"documents", docs}});
  }
  if (get && is(R"(/webapi/accounts/([^/]+)/pagination/accounting/document/([^/]+))"))
    return send({{"id", m[2]}, {"url", pdf_url("journal", m[1], m[2])}});
  not_found();
}

// Fills one tenant with per_kind receipts, invoices, credit notes and supplier credit notes, one
// accounting year and its journal. Dates, numbers and amounts depend only on the index and the
// year, while the ids come from a counter that runs on through the whole process, so tenants never
// share one.
void seed_tenant(StandinAccounting& s, const std::string& tenant_id, int year, std::size_t per_kind) {
  static std::atomic<std::uint64_t> next_id{1000};
  const char* suppliers[] = {"Papeterie Müller", "Swisscom (Schweiz) AG", "Bürobedarf Zürich GmbH", "SBB CFF FFS"};
  const char* customers[] = {"Kunde Meier", "Alpenblick Hotel AG", "Garage Rossi, Lugano", "Bäckerei Huber"};
  // Spreads entries over the year: index 0 gives January 1, index 1 February 8, index 5 June 8.
  // The day stays between 1 and 28, so it exists in every month.
  auto day_of = [&](std::size_t i) {
    const unsigned month = static_cast<unsigned>(i % 12) + 1;
    const unsigned day = static_cast<unsigned>(i * 7 % 28) + 1;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", year, month, day);
    return std::string(buf);
  };
  s.set_modules(tenant_id, {"Starter", "Accounting"});
  for (const char* kind : {"receipts", "invoices", "credit_notes"}) {
    std::vector<nlohmann::json> entries;
    const bool supplier = std::string(kind) == "receipts";
    for (std::size_t i = 0; i < per_kind; ++i) {
      const std::uint64_t id = next_id++;
      char number[32];
      // The prefix depends on the kind: ER for receipts, RE for invoices, GS for credit notes. The
      // count starts at 1, as in RE-0001.
      std::snprintf(number, sizeof number, "%s-%04zu", supplier ? "ER" : kind[0] == 'i' ? "RE" : "GS", i + 1);
      // Amounts rise by 17 per entry, 100.50 and then 117.50, and every fifth entry is in EUR, so
      // lists hold differing sums and two currencies.
      entries.push_back({{"invoice_id", id},
                         {"invoice_uuid", "inv-" + std::to_string(id)},
                         {"invoice_number", number},
                         {"invoice_date", day_of(i)},
                         {"receiver", supplier ? suppliers[i % 4] : customers[i % 4]},
                         {"amount", std::to_string(100 + i * 17) + ".50"},
                         {"currency_code", i % 5 == 4 ? "EUR" : "CHF"}});
    }
    s.set_report(tenant_id, kind, std::move(entries));
  }
  std::vector<nlohmann::json> notes;
  for (std::size_t i = 0; i < per_kind; ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "LG-%04zu", i + 1);
    notes.push_back({{"uuid", "scn-" + std::to_string(next_id++)},
                     {"invoice_number", number},
                     {"invoice_date", day_of(i)},
                     {"receiver", suppliers[i % 4]},
                     {"amount", std::to_string(20 + i) + ".00"},
                     {"currency_code", "CHF"}});
  }
  s.set_supplier_credit_notes(tenant_id, std::move(notes));
  // The same id goes into the accounting year and the key of the journal, so a client that reads
  // the years finds the lines.
  const std::uint64_t year_id = next_id++;
  s.set_accounting_years(tenant_id, {{{"id", year_id},
                                      {"financial_year_start", std::to_string(year) + "-01-01"},
                                      {"financial_year_end", std::to_string(year) + "-12-31"}}});
  std::vector<nlohmann::json> lines;
  // Each index makes three lines: two that share one document id, numbered 1 and 2 for index 0 and
  // 3 and 4 for index 1, and one without a document. The first of the pair has an empty reference.
  for (std::size_t i = 0; i < per_kind; ++i) {
    const std::uint64_t doc = next_id++;
    for (int side = 0; side < 2; ++side)
      lines.push_back({{"booking_number", static_cast<std::uint32_t>(i * 2 + side + 1)},
                       {"receiver_name", suppliers[i % 4]},
                       {"document_id", doc},
                       {"amount", std::to_string(40 + i) + ".25"},
                       {"currency_code", "CHF"},
                       {"valuta_date", day_of(i)},
                       {"reference", side == 0 ? "" : "Beleg " + std::to_string(i + 1)}});
    // A booking without a document.
    lines.push_back({{"booking_number", static_cast<std::uint32_t>(90000 + i)},
                     {"receiver_name", nullptr},
                     {"document_id", 0},
                     {"amount", "1.00"},
                     {"currency_code", "CHF"},
                     {"valuta_date", day_of(i)},
                     {"reference", nullptr}});
  }
  s.set_journal(tenant_id, year_id, std::move(lines));
}

// Sets up one account with three companies, and two users with the same password, the second
// without a one-time code. The users are replaced but the account and companies are appended, so a
// second call without a reset in between would list them twice.
void seed_demo(StandinAccounting& s, const DemoAccount& account, int year, std::size_t documents_per_kind) {
  s.set_users({AccountUser{account.email, account.password, account.otp},
               AccountUser{"nootp@quillbox.test", account.password, std::nullopt}});
  const std::string account_uuid = "9d1c6a52-0d5e-4c8e-9a55-1a0f00000001";
  s.add_account({{"uuid", account_uuid},
                 {"name", "Demo Treuhand AG"},
                 {"initials", "DT"},
                 {"initials_color", "#1f6feb"},
                 {"logo_url", nullptr},
                 {"locale", "de_CH"}});
  struct Company {
    const char* uuid;
    const char* name;
    const char* initials;
    const char* color;
    const char* locale;
    bool advanced;
  };
  const Company companies[] = {
      {"3f2b7c10-5a4e-4d2f-8c1b-000000000101", "Muster AG", "MA", "#d73a49", "de_CH", true},
      {"3f2b7c10-5a4e-4d2f-8c1b-000000000102", "Exemple SA", "ES", "#28a745", "fr_CH", false},
      {"3f2b7c10-5a4e-4d2f-8c1b-000000000103", "Esempio Sagl", "ES", "#6f42c1", "it_CH", true},
  };
  for (const auto& c : companies) {
    s.add_company(account_uuid, {{"uuid", c.uuid},
                                 {"name", c.name},
                                 {"initials", c.initials},
                                 {"initials_color", c.color},
                                 {"logo_url", nullptr},
                                 {"locale", c.locale}});
    // Has to come before the module list is narrowed, because seeding sets both modules. The
    // supplier credit notes stay seeded for the starter company too; what differs is the list of
    // modules it reports.
    seed_tenant(s, c.uuid, year, documents_per_kind);
    // A tenant on the starter plan has no supplier credit notes to offer.
    if (!c.advanced) s.set_modules(c.uuid, {"Starter"});
  }
}

}  // namespace quillbox::testing
