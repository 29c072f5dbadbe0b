#pragma once
// Loopback stand-in of the accounting service: the identity provider (authorisation page,
// login form, one-time-code form, token endpoint with the PKCE check), the web app's
// callback address (never fetched: the sign-in does not follow redirects) and the API
// (accounts, companies, modules, reports, supplier credit notes, accounting years, journal
// pages, PDF locations), plus a small PDF host. One server answers all three base
// addresses. Every request is recorded.
//
// Settings are read once per process, so a test binary starts one instance for its whole
// run with StandinAccounting::process_instance() before anything reads the settings: it
// points QUILLBOX_IDP_URL, QUILLBOX_WEBAPP_URL and QUILLBOX_API_URL at itself. Tests then
// call reset() and seed what they need.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace quillbox::testing {

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query, as sent (percent escapes kept)
  std::string query;  // raw, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string header(const std::string& name) const;  // case-insensitive, "" when absent
  std::string target() const { return query.empty() ? path : path + "?" + query; }
};

// A fixed answer for one method and path, instead of the stand-in's own behaviour.
struct FixedAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  int times = -1;                   // how many requests it answers; -1: all
  std::optional<std::string> page;  // only requests with this "page" query value
};

struct AccountUser {
  std::string email;
  std::string password;
  std::optional<std::string> otp;  // asked after the password when set
};

class StandinAccounting {
 public:
  explicit StandinAccounting(int port = 0);
  ~StandinAccounting();
  StandinAccounting(const StandinAccounting&) = delete;
  StandinAccounting& operator=(const StandinAccounting&) = delete;

  // One instance per process, pointing the QUILLBOX_* addresses at it (see above).
  static StandinAccounting& process_instance();

  std::string base_url() const;
  std::string idp_url() const { return base_url(); }
  std::string webapp_url() const { return base_url(); }
  std::string api_url() const { return base_url(); }

  // Back to an empty service with the default user and no data; records cleared.
  void reset();

  // Identity provider.
  void set_users(std::vector<AccountUser> users);
  void set_expires_in(std::uint64_t seconds);
  std::size_t token_requests(const std::string& grant_type) const;
  // Access tokens handed out so far (the API accepts only these).
  std::vector<std::string> issued_access_tokens() const;
  // Every secret the service handed out or was sent (tokens, codes, passwords, verifiers).
  std::vector<std::string> secrets() const;
  // Tokens minted without the login pages, for suites that only need a signed-in API:
  // feed them to OAuthClient::apply_response.
  struct IssuedTokens {
    std::string access_token;
    std::string refresh_token;
    std::uint64_t expires_in = 300;
  };
  IssuedTokens issue_tokens(std::uint64_t expires_in = 300);
  // The service's clock jumps on (as while the client's machine sleeps): from now on the API
  // refuses with 401 every access token whose end has passed on that clock.
  void advance_clock(std::chrono::seconds by);
  // Every refresh token handed out so far is revoked: refreshing answers 400 invalid_grant.
  void revoke_refresh_tokens();

  // API data. Entries are raw JSON so a test can seed malformed records.
  void add_account(nlohmann::json tenant);
  void add_company(const std::string& account_uuid, nlohmann::json tenant);
  void set_modules(const std::string& tenant_id, std::vector<std::string> modules);
  // report kind: "receipts", "invoices", "credit_notes"
  void set_report(const std::string& tenant_id, const std::string& report_kind, std::vector<nlohmann::json> entries);
  void set_supplier_credit_notes(const std::string& tenant_id, std::vector<nlohmann::json> entries);
  void set_accounting_years(const std::string& tenant_id, std::vector<nlohmann::json> years);
  void set_journal(const std::string& tenant_id, std::uint64_t year_id, std::vector<nlohmann::json> lines);
  // PDF attachments of one supplier credit note (documentUrl values).
  void set_supplier_credit_note_documents(const std::string& tenant_id, const std::string& uuid,
                                          std::vector<std::string> urls);
  // Reply pages without "meta" (the list then counts as one page).
  void set_omit_meta(bool omit);

  // Where the PDF locations point; the stand-in's own PDF host by default.
  void set_pdf_base(std::string base);
  std::string pdf_base() const;
  // The address the stand-in answers for a document: pdf_base + "/pdf/<kind>/<tenant>/<id>.pdf".
  std::string pdf_url(const std::string& kind, const std::string& tenant_id, const std::string& remote_id) const;
  // Body of the stand-in's PDF host for a path.
  static std::string pdf_body(const std::string& path);

  // Fixed answers and latency.
  void answer(const std::string& method, const std::string& path, FixedAnswer a);
  void set_latency(std::chrono::milliseconds latency);
  // Extra delay for requests whose path starts with the prefix (e.g. one list).
  void delay(const std::string& path_prefix, std::chrono::milliseconds latency);
  // Requests whose path starts with the prefix are taken and never answered (a silent peer)
  // until unstall() or reset().
  void stall(const std::string& path_prefix);
  void unstall();

  // Requests whose path starts with the prefix get their answer one byte every `every`.
  void drip(const std::string& path_prefix, std::chrono::milliseconds every);
  // The login form's page: `action` in place of the form's own action ("{sid}" stands for
  // the session code; written into the page HTML-escaped, so the page's reader gets it back
  // as given), and about `padding` bytes of inline style and image, as themed pages ship them.
  // The authorisation page sets `cookies` cookies (at least one), its session cookie first;
  // the login action refuses a request that lacks any of them (as a provider that needs them
  // all).
  struct LoginPage {
    std::optional<std::string> action;
    std::size_t padding = 0;
    std::size_t cookies = 1;
  };
  void set_login_page(LoginPage page);

  std::vector<RecordedRequest> requests() const;
  // Recorded requests whose path starts with the prefix.
  std::vector<RecordedRequest> requests_to(const std::string& path_prefix) const;
  void clear_requests();

 private:
  struct LoginSession {
    std::string state, nonce, challenge, redirect_uri, scope;
    std::string user;
    int otp_attempts = 0;
  };
  struct IssuedCode {
    std::string client_id, redirect_uri, challenge, user;
  };

  void route();
  bool fixed(const httplib::Request& req, httplib::Response& res);
  void record(const httplib::Request& req);

  void auth_page(const httplib::Request& req, httplib::Response& res);
  void login_action(const httplib::Request& req, httplib::Response& res);
  void token(const httplib::Request& req, httplib::Response& res);
  bool authorised(const httplib::Request& req, httplib::Response& res);
  void api(const httplib::Request& req, httplib::Response& res);
  void paged(const httplib::Request& req, httplib::Response& res, const std::vector<nlohmann::json>& items,
             const char* date_key, const std::string& from, const std::string& to);

  std::string login_form(const std::string& sid, bool wrong) const;
  std::string otp_form(const std::string& sid, int attempt, bool wrong) const;
  std::string redirect_to_app(const std::string& sid, LoginSession& s);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex m_;
  std::vector<RecordedRequest> requests_;
  std::multimap<std::pair<std::string, std::string>, FixedAnswer> fixed_;
  std::chrono::milliseconds latency_{0};
  std::map<std::string, std::chrono::milliseconds> delays_;
  std::set<std::string> stalls_;
  std::condition_variable stall_cv_;
  bool stopping_ = false;

  std::vector<AccountUser> users_;
  std::map<std::string, LoginSession> sessions_;
  std::map<std::string, IssuedCode> codes_;
  std::map<std::string, std::string> refresh_tokens_;  // refresh token -> user
  std::set<std::string> access_tokens_;
  std::vector<std::string> access_order_;
  std::vector<std::string> secrets_;
  std::map<std::string, std::size_t> token_requests_;
  std::uint64_t expires_in_ = 300;
  std::uint64_t counter_ = 0;
  std::chrono::seconds clock_ahead_{0};  // the service's clock: steady time plus this
  std::map<std::string, std::chrono::steady_clock::time_point> access_ends_;  // on that clock

  std::vector<nlohmann::json> accounts_;
  std::map<std::string, std::vector<nlohmann::json>> companies_;
  std::map<std::string, std::vector<std::string>> modules_;
  std::map<std::pair<std::string, std::string>, std::vector<nlohmann::json>> reports_;
  std::map<std::string, std::vector<nlohmann::json>> supplier_credit_notes_;
  std::map<std::string, std::vector<nlohmann::json>> years_;
  std::map<std::pair<std::string, std::uint64_t>, std::vector<nlohmann::json>> journal_;
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> scn_documents_;
  bool omit_meta_ = false;
  std::string pdf_base_;
  std::map<std::string, std::chrono::milliseconds> drips_;
  void drip_answer(const httplib::Request& req, httplib::Response& res);
  // New access and refresh tokens for `user`, recorded as handed out (m_ held).
  IssuedTokens mint_tokens(const std::string& user, std::uint64_t expires_in);
  mutable std::mutex login_page_m_;  // apart from m_: the login form is also written under m_
  LoginPage login_page_;
  LoginPage login_page() const;
};

// Deterministic demo data: tenants and a year of documents of every kind (used by the
// quillbox-standin program and by suites that need a filled account).
struct DemoAccount {
  std::string email = "demo@quillbox.test";
  std::string password = "demo-password";
  std::string otp = "123456";
};
void seed_demo(StandinAccounting& s, const DemoAccount& account, int year, std::size_t documents_per_kind);
// One tenant with `per_kind` receipts, invoices, credit notes, supplier credit notes and
// journal documents (two booking lines each) dated through `year`; modules make it use
// advanced accounting. Remote ids: receipts and credit notes decimal, invoices
// "inv-<n>", supplier credit notes "scn-<n>", journal documents decimal.
void seed_tenant(StandinAccounting& s, const std::string& tenant_id, int year, std::size_t per_kind);

}  // namespace quillbox::testing
