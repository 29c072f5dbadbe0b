// Values of the SQL plugin, as the page sends them in a call: the input is the `values`
// array of an "execute" that inserts each value into its own row of a column without
// affinity; a "select" reads them back. Property: a value is stored as given or the call is
// refused; never as another value (a number beyond the signed 64-bit range may be stored as
// the REAL nearest to it, as SQLite stores such a literal).
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "common.hpp"
#include "shell/window/call_message.hpp"
#include "sqlite/sql_plugin.hpp"
#include "support/test_app.hpp"

using namespace quillbox;
using shell::json;

namespace {

constexpr const char* kDb = "sqlite:fuzz.db";
// A longer array is sent with a statement of this many rows, so it must be refused; a
// longer statement would show nothing more.
constexpr std::size_t kMaxRows = 64;

testing::TestApp* app = nullptr;
std::unique_ptr<shell::Plugin> plugin;
std::filesystem::path root;

shell::Reply call(std::string_view command, const json& args) {
  std::optional<shell::Reply> out;
  plugin->handle(*app, command, args, {}, [&](shell::Reply r) { out = std::move(r); });
  if (!out) fuzz::property_broken("the sql plugin did not answer");
  (void)shell::envelope(*out);  // as the window sends it to the page
  return std::move(*out);
}

bool stored_as_given(const json& given, const json& stored) {
  switch (given.type()) {
    case json::value_t::null:
      return stored.is_null();
    case json::value_t::boolean:
      return stored.is_number_integer() && stored.get<std::int64_t>() == (given.get<bool>() ? 1 : 0);
    case json::value_t::number_integer:
      return stored.is_number_integer() && stored.get<std::int64_t>() == given.get<std::int64_t>();
    case json::value_t::number_unsigned: {
      const auto u = given.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return stored.is_number_integer() && stored.get<std::int64_t>() == static_cast<std::int64_t>(u);
      return stored.is_number_float() && stored.get<double>() == static_cast<double>(u);
    }
    case json::value_t::number_float:
      return stored.is_number_float() && stored.get<double>() == given.get<double>();
    case json::value_t::string:
      return stored.is_string() && stored.get_ref<const std::string&>() == given.get_ref<const std::string&>();
    default:  // arrays and objects are stored as their JSON text
      return stored.is_string() && stored.get_ref<const std::string&>() == nlohmann::json(given).dump();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  // Memory-backed where there is /dev/shm: every input is a few write transactions.
  char shm[] = "/dev/shm/qb-fuzz-sql-XXXXXX";
  char tmp[] = "/tmp/qb-fuzz-sql-XXXXXX";
  const char* folder = mkdtemp(shm);
  if (folder == nullptr) folder = mkdtemp(tmp);
  if (folder == nullptr) return 1;
  root = folder;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  });
  app = new testing::TestApp(root);
  plugin = sqlite::make_sql_plugin({{kDb, {{1, "values", "CREATE TABLE t (v);"}}}}, {kDb});
  plugin->setup(*app);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string message =
      R"({"cmd":"plugin:sql|execute","args":{"db":"sqlite:fuzz.db","values":)" + std::string(fuzz::as_text(data, size)) +
      "}}";
  auto parsed = shell::parse_call(message);
  if (!parsed) return 0;
  json args = std::move(parsed->args);
  const std::size_t rows = args["values"].is_array() ? args["values"].size() : 1;
  std::string query = "INSERT INTO t (v) VALUES (?)";
  for (std::size_t i = 1; i < rows && i < kMaxRows; ++i) query += ",(?)";
  args["query"] = query;
  const json& values = args["values"];
  auto inserted = call("execute", args);
  if (!inserted || rows > kMaxRows || rows == 0) {
    (void)call("execute", {{"db", kDb}, {"query", "DELETE FROM t"}});
    return 0;
  }
  auto read = call("select", {{"db", kDb}, {"query", "SELECT v FROM t ORDER BY rowid"}});
  if (!read) fuzz::property_broken("reading the stored values back failed");
  if (read->size() != rows) fuzz::property_broken("not every value was stored in a row of its own");
  for (std::size_t i = 0; i < rows; ++i)
    if (!stored_as_given(values[i], (*read)[i]["v"]))
      fuzz::property_broken("a value was stored as another value",
                            values[i].dump() + " was stored as " + (*read)[i]["v"].dump());
  (void)call("execute", {{"db", kDb}, {"query", "DELETE FROM t"}});
  return 0;
}
