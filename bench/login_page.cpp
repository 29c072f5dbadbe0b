// The login page reader against ordinary and hostile page shapes: for each, the time of one
// Page::parse and the memory it took (peak resident memory above what the process held
// before), each in a child process of its own with a time and memory limit, so one shape
// that runs away neither skews the next nor takes the machine down.
// Usage: bench_login_page [seconds per shape, default 60] [shape...]
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "abaninja/login/page.hpp"

namespace {

using quillbox::abaninja::login::Page;

constexpr std::size_t kMiB = 1024 * 1024;
const std::string kForm = R"(<form id="kc-otp-login-form" action="/realms/common/login-actions/authenticate?x=1" )"
                          R"(method="post"><input id="otp" name="otp"><input type="submit"></form>)";

// A themed login page: a stylesheet and images inline, as some providers ship them.
std::string ordinary(std::size_t bytes) {
  std::string page = "<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>Anmelden</title><style>";
  for (int i = 0; page.size() < bytes / 4; ++i)
    page += ".kc-" + std::to_string(i) + "{margin:0 auto;padding:4px 8px;color:#123456;font:14px/1.4 sans-serif}\n";
  page += "</style></head><body><div id=\"kc-container\"><header><img alt=\"logo\" src=\"data:image/png;base64,";
  const std::string b64 =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg";
  while (page.size() < bytes * 3 / 4) page += b64;
  page += "\"></header><main><div class=\"card\"><h1>Anmelden</h1>" + kForm;
  page += "<p class=\"help\"><a href=\"/help\">Hilfe</a> <b>Datenschutz</b></p></div></main><footer>";
  while (page.size() + 40 < bytes) page += "<span class=\"kc-1\">Impressum</span> ";
  return page + "</footer></div></body></html>";
}

std::string repeated(const std::string& before, const std::string& unit, std::size_t count) {
  std::string page = "<!DOCTYPE html><html><body>" + before;
  for (std::size_t i = 0; i < count; ++i) page += unit;
  return page + kForm;
}

std::string numbered(const std::string& open, std::size_t count, const std::string& close = "") {
  std::string page = "<!DOCTYPE html><html><body>";
  for (std::size_t i = 0; i < count; ++i) page += open + std::to_string(i) + ">" + close;
  return page + kForm;
}

std::string attributes(std::size_t count) {
  std::string page = "<!DOCTYPE html><html><body><div";
  for (std::size_t i = 0; i < count; ++i) page += " a" + std::to_string(i);
  return page + ">" + kForm;
}

// Units that fill `bytes` with one shape.
std::size_t fill(std::size_t bytes, std::size_t unit) { return bytes / unit; }

struct Shape {
  std::string name;
  std::function<std::string()> make;
  // What an unbounded parse finds: inside a table the input is moved out of the form.
  Page::Kind kind = Page::Kind::Otp;
};

std::vector<Shape> shapes() {
  std::vector<Shape> s;
  for (std::size_t bytes : {128 * 1024ul, 2 * kMiB, 8 * kMiB - 4096})
    s.push_back({"ordinary " + std::to_string(bytes / 1024) + " KiB", [bytes] { return ordinary(bytes); }});
  for (const char* tag : {"div", "dl", "ul", "b"}) {
    const std::string unit = std::string("<") + tag + ">";
    for (bool table : {false, true}) {
      const std::string before = table ? "<table>" : "";
      const std::string name = (table ? "table " : "") + unit;
      const auto kind = table ? Page::Kind::Credentials : Page::Kind::Otp;
      s.push_back({name + " x 20,000", [=] { return repeated(before, unit, 20'000); }, kind});
      s.push_back({name + " 2 MiB", [=] { return repeated(before, unit, fill(2 * kMiB, unit.size())); }, kind});
    }
  }
  s.push_back({"<b id=N> x 20,000", [] { return numbered("<b id=", 20'000); }});
  s.push_back({"<b id=N> 2 MiB", [] { return numbered("<b id=", fill(2 * kMiB, 12)); }});
  s.push_back({"<p><b id=N></p> x 5,000", [] { return numbered("<p><b id=", 5'000, "</p>"); }});
  s.push_back({"<p><b id=N></p>x 2 MiB", [] { return numbered("<p><b id=", fill(2 * kMiB, 20), "</p>x"); }});
  s.push_back({"one tag, 20,000 attributes", [] { return attributes(20'000); }});
  s.push_back({"one tag, 2 MiB of attributes", [] { return attributes(fill(2 * kMiB, 7)); }});
  // The most a tag costs below the bounds: every </p> looks down the open elements for a <p>.
  s.push_back({"</p> after 20,000 <div>, 2 MiB", [] {
                 std::string divs;
                 for (int i = 0; i < 20'000; ++i) divs += "<div>";
                 return repeated(divs, "</p>", fill(2 * kMiB - divs.size(), 4));
               }});
  s.push_back({"<p> 8 MiB", [] { return repeated("", "<p>", fill(8 * kMiB - 4096, 3)); }});
  s.push_back({"<div> 8 MiB", [] { return repeated("", "<div>", fill(8 * kMiB - 4096, 5)); }});
  return s;
}

long kib_of(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

// Runs in the child: parse, check, report through the pipe; false when the form was misread.
bool measure(const std::string& page, Page::Kind kind, int fd) {
  malloc_trim(0);  // heap the parent freed before the fork would hide what the parse takes
  const long before = kib_of("VmRSS:");
  const auto t0 = std::chrono::steady_clock::now();
  auto parsed = Page::parse(page);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const long peak = kib_of("VmHWM:");
  char line[256];
  const char* result = !parsed ? "refused"
                       : parsed->kind == kind && parsed->action == "/realms/common/login-actions/authenticate?x=1"
                           ? "form read as without bounds"
                           : "WRONG RESULT";
  const int n = std::snprintf(line, sizeof line, "%10.1f ms %10ld KiB  %s", ms, peak - before, result);
  (void)!write(fd, line, static_cast<std::size_t>(n));
  return parsed && parsed->kind == kind && parsed->action == "/realms/common/login-actions/authenticate?x=1";
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  std::vector<std::string> only(argv + (argc > 1 ? 2 : 1), argv + argc);
  std::printf("%-34s %10s %13s %14s\n", "shape", "bytes", "time", "memory");
  int status_all = 0;
  for (const auto& shape : shapes()) {
    if (!only.empty() && std::find(only.begin(), only.end(), shape.name) == only.end()) continue;
    const std::string page = shape.make();
    int fds[2];
    if (pipe(fds) != 0) return 2;
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      rlimit as{4ul << 30, 4ul << 30};  // 4 GiB: a runaway shape must not take the machine down
      setrlimit(RLIMIT_AS, &as);
      alarm(static_cast<unsigned>(seconds));
      _exit(measure(page, shape.kind, fds[1]) ? 0 : 3);
    }
    close(fds[1]);
    char buf[256] = {};
    std::size_t got = 0;
    for (ssize_t r; (r = read(fds[0], buf + got, sizeof buf - 1 - got)) > 0;) got += static_cast<std::size_t>(r);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    std::string outcome = buf;
    if (outcome.empty()) {
      outcome = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM
                    ? "over " + std::to_string(seconds) + " s (stopped)"
                    : "failed (signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0) + ", peak " +
                          std::to_string(usage.ru_maxrss) + " KiB)";
      status_all = 1;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      status_all = 1;  // misread or refused: the figure is not the bounded reader's
    }
    std::printf("%-34s %10zu %s\n", shape.name.c_str(), page.size(), outcome.c_str());
    std::fflush(stdout);
  }
  return status_all;
}
