#pragma once
// Absolute URLs, parsed and resolved by libcurl's URL parser.

#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "base/error.hpp"

namespace ormlyn::patcher {

class Url {
 public:
  // Any scheme is accepted here; requests refuse those they cannot serve. Failure:
  // the parser's message, such as "Bad scheme".
  [[nodiscard]] static Result<Url> parse(std::string_view text);

  // `reference` resolved against this URL as a relative reference (an absolute one
  // replaces it). Spaces and bytes outside ASCII are percent-encoded.
  [[nodiscard]] Result<Url> join(std::string_view reference) const;

  const std::string& str() const noexcept { return text_; }
  // The URL as messages and logs show it: without a user name or password.
  std::string shown() const;

 private:
  struct Deleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
  };
  Url(std::unique_ptr<CURLU, Deleter> handle, std::string text)
      : handle_(std::move(handle)), text_(std::move(text)) {}
  [[nodiscard]] static Result<Url> from_handle(std::unique_ptr<CURLU, Deleter> handle);

  std::shared_ptr<CURLU> handle_;  // never changed after construction, so copies share it
  std::string text_;
};

}  // namespace ormlyn::patcher
