// Values of the SQL plugin, as the page sends them in a call: the input is the `values`
// array of a "select" on the history database that answers each bound value as a column of
// its own ("SELECT ? AS v0, ? AS v1, ..."). Property: a value comes back as given or the
// call is refused; never as another value (a number beyond the signed 64-bit range may come
// back as the REAL nearest to it, as SQLite reads such a literal).
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "common.hpp"
#include "shell/window/call_message.hpp"
#include "sqlite/registry.hpp"
#include "sqlite/sql_plugin.hpp"
#include "support/test_app.hpp"

using namespace quillbox;
using shell::json;

namespace {

constexpr const char* kDb = sqlite::kHistoryDb;
// A longer array is sent with a statement of this many columns, so it must be refused; a
// longer statement would show nothing more.
constexpr std::size_t kMaxColumns = 64;

testing::TestApp* app = nullptr;
std::unique_ptr<shell::Plugin> plugin;

shell::Reply call(std::string_view command, const json& args) {
  std::optional<shell::Reply> out;
  plugin->handle(*app, command, args, {}, [&](shell::Reply r) { out = std::move(r); });
  if (!out) fuzz::property_broken("the sql plugin did not answer");
  (void)shell::envelope(*out);  // as the window sends it to the page
  return std::move(*out);
}

bool read_as_given(const json& given, const json& back) {
  switch (given.type()) {
    case json::value_t::null:
      return back.is_null();
    case json::value_t::boolean:
      return back.is_number_integer() && back.get<std::int64_t>() == (given.get<bool>() ? 1 : 0);
    case json::value_t::number_integer:
      return back.is_number_integer() && back.get<std::int64_t>() == given.get<std::int64_t>();
    case json::value_t::number_unsigned: {
      const auto u = given.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return back.is_number_integer() && back.get<std::int64_t>() == static_cast<std::int64_t>(u);
      return back.is_number_float() && back.get<double>() == static_cast<double>(u);
    }
    case json::value_t::number_float:
      return back.is_number_float() && back.get<double>() == given.get<double>();
    case json::value_t::string:
      return back.is_string() && back.get_ref<const std::string&>() == given.get_ref<const std::string&>();
    default:  // arrays and objects are bound as their JSON text
      return back.is_string() && back.get_ref<const std::string&>() == nlohmann::json(given).dump();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  app = new testing::TestApp(fuzz::temp_folder("sql"));
  plugin = sqlite::make_sql_plugin({{kDb, sqlite::history_migrations()}}, {kDb});
  plugin->setup(*app);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string message = R"({"cmd":"plugin:sql|select","args":{"db":"sqlite:default.db","values":)" +
                              std::string(fuzz::as_text(data, size)) + "}}";
  auto parsed = shell::parse_call(message);
  if (!parsed) return 0;
  json args = std::move(parsed->args);
  const std::size_t count = args["values"].is_array() ? args["values"].size() : 1;
  std::string query = "SELECT ? AS v0";
  for (std::size_t i = 1; i < count && i < kMaxColumns; ++i) query += ", ? AS v" + std::to_string(i);
  args["query"] = query;
  auto read = call("select", args);
  if (!read) return 0;
  if (count > kMaxColumns || count == 0) fuzz::property_broken("a select with fewer values than parameters ran");
  if (read->size() != 1) fuzz::property_broken("a select of bound values did not answer one row");
  const json& values = args["values"];
  const json& row = (*read)[0];
  for (std::size_t i = 0; i < count; ++i) {
    auto back = row.find("v" + std::to_string(i));
    if (back == row.end()) fuzz::property_broken("a bound value's column is missing");
    if (!read_as_given(values[i], *back))
      fuzz::property_broken("a value came back as another value", values[i].dump() + " came back as " + back->dump());
  }
  return 0;
}
