/*
 * Builds Url values on libcurl's CURLU handle. parse and join each fill a fresh handle and pass it
 * to from_handle, which reads back the normalised text that str() later returns. join works on a
 * duplicate of this URL's handle, so the original stays unchanged; shown does the same and clears
 * the credentials before producing text.
 */
#include "net/url.hpp"

namespace ormlyn::patcher {

Result<Url> Url::from_handle(std::unique_ptr<CURLU, Deleter> handle) {
  char* text = nullptr;
  if (auto rc = curl_url_get(handle.get(), CURLUPART_URL, &text, 0); rc != CURLUE_OK) {
    return fail(curl_url_strerror(rc));
  }
  // The text libcurl returns must be released with curl_free, so it is copied first.
  std::string copy(text);
  curl_free(text);
  return Url(std::move(handle), std::move(copy));
}

Result<Url> Url::parse(std::string_view text) {
  std::unique_ptr<CURLU, Deleter> handle(curl_url());
  if (!handle) return fail("Out of memory");
  const std::string owned(text);
  // CURLU_NON_SUPPORT_SCHEME lets a scheme this libcurl cannot fetch still parse.
  if (auto rc = curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return fail(curl_url_strerror(rc));
  }
  return from_handle(std::move(handle));
}

Result<Url> Url::join(std::string_view reference) const {
  std::unique_ptr<CURLU, Deleter> handle(curl_url_dup(handle_.get()));
  if (!handle) return fail("Out of memory");
  const std::string owned(reference);
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE;
  // Setting a URL on a handle that already holds one resolves it as a relative reference against
  // the held URL.
  if (auto rc = curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), flags); rc != CURLUE_OK) {
    return fail(curl_url_strerror(rc));
  }
  return from_handle(std::move(handle));
}

std::string Url::shown() const {
  std::unique_ptr<CURLU, Deleter> handle(curl_url_dup(handle_.get()));
  // A failure gives a fixed placeholder instead of the raw text, which could contain credentials.
  if (!handle) return "(an address)";
  // Setting a part to null clears it; the return codes are ignored because an absent part already
  // gives the wanted result.
  curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(handle.get(), CURLUPART_OPTIONS, nullptr, 0);
  char* text = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return "(an address)";
  std::string copy(text);
  curl_free(text);
  return copy;
}

}  // namespace ormlyn::patcher
