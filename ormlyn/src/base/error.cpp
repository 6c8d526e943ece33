/*
 * Builds the two user-facing renderings of an error chain by walking cause() pointers from the
 * outermost error inward.
 */
#include "base/error.hpp"

#include <vector>

namespace ormlyn {

Error Error::from(const kolvex::Error& error) {
  // The display text already ends with the cause a chained kind carries.
  return Error(error.display());
}

Error Error::on_file(std::string_view operation, const std::filesystem::path& path,
                     std::string_view cause) {
  return Error(std::string(operation) + " " + path.string() + ": " + std::string(cause));
}

std::string Error::joined() const {
  std::string out = message_;
  // Each link adds ": " and its message, so a chain of outer, cause and root reads "outer: cause:
  // root".
  for (const Error* e = cause(); e; e = e->cause()) out += ": " + e->message();
  return out;
}

std::string Error::report() const {
  std::vector<const Error*> causes;
  for (const Error* e = cause(); e; e = e->cause()) causes.push_back(e);
  std::string out = message_;
  if (causes.empty()) return out;
  // With two causes this gives "Caused by:" then "    0: first" and "    1: second"; a single
  // cause gets no number.
  out += "\n\nCaused by:";
  for (std::size_t i = 0; i < causes.size(); ++i) {
    out += causes.size() == 1 ? "\n    " : "\n    " + std::to_string(i) + ": ";
    out += causes[i]->message();
  }
  return out;
}

}  // namespace ormlyn
