#pragma once
#include <array>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/engine/argument_reader.hpp"
#include "app/engine/dispatch_engine.hpp"
#include "log/error.hpp"

namespace quillbox::app {
namespace detail {

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <class R>
shell::Reply to_reply(R&& result) {
  using V = std::remove_cvref_t<R>;
  if constexpr (is_expected<V>::value) {
    if constexpr (std::is_same_v<typename V::error_type, std::string>) {
      // A refusal in plain text, as for arguments that cannot be read.
      if (!result) return std::unexpected(nlohmann::json(std::move(result.error())));
    } else {
      if (!result) return std::unexpected(log::to_json(result.error()));
    }
    if constexpr (std::is_void_v<typename V::value_type>) {
      return nlohmann::json(nullptr);
    } else {
      return shell::json(std::move(*result));
    }
  } else {
    return shell::json(std::forward<R>(result));
  }
}

template <class... A, class F, std::size_t... I>
shell::Reply run_command([[maybe_unused]] std::string_view name,
                         [[maybe_unused]] const std::array<std::string_view, sizeof...(A)>& keys, F& body,
                         shell::AppHandle& app, [[maybe_unused]] const shell::json& args, std::index_sequence<I...>) {
  std::tuple<std::optional<A>...> values;
  std::optional<std::string> failure;
  // In table order; the first argument that cannot be read ends the call before the body.
  (
      [&] {
        if (failure) return;
        auto v = read_argument<A>(name, args, keys[I]);
        if (v) {
          std::get<I>(values).emplace(std::move(*v));
        } else {
          failure = std::move(v.error());
        }
      }(),
      ...);
  if (failure) return std::unexpected(nlohmann::json(std::move(*failure)));
  using R = std::invoke_result_t<F&, shell::AppHandle&, A...>;
  if constexpr (std::is_void_v<R>) {
    body(app, std::move(*std::get<I>(values))...);
    return nlohmann::json(nullptr);
  } else {
    return to_reply(body(app, std::move(*std::get<I>(values))...));
  }
}

}  // namespace detail

// A table entry whose arguments of types A... are read from the given keys, in that order,
// before body(app, a...) runs. The body answers a value, an expected<value, log::Error>, an
// expected<value, std::string> or nothing (null); an Error is answered as {"code": ...}, a
// string as a plain-text refusal.
template <class... A, class F>
Command command(std::string_view name, std::array<std::string_view, sizeof...(A)> keys, F body) {
  return Command{name, [name, keys, body](shell::AppHandle& app, const shell::json& args) mutable {
                   return detail::run_command<A...>(name, keys, body, app, args, std::index_sequence_for<A...>{});
                 }};
}

}  // namespace quillbox::app
