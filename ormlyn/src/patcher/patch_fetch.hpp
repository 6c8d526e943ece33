#pragma once
// One request for a patch from one mirror, going on from what its download file
// holds, and how it ended: the file whole, to start over, worth asking again, or
// refused by that mirror.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "patcher/download_job.hpp"
#include "patcher/file_sink.hpp"

namespace ormlyn::patcher {

struct Attempt {
  enum class Outcome {
    Done,       // the file is whole
    Again,      // the file was not what the server has now: start it over at once
    Transient,  // worth asking this mirror again
    Refused,    // this mirror will not serve it
  } outcome = Outcome::Done;
  std::string answer;  // what the mirror answered, for messages
  std::optional<std::chrono::milliseconds> retry_after;
  bool stalled = false;  // the mirror stopped sending, or never answered
};

// Asks `mirror` (its name, for messages) at `url` for the patch at `position` of the
// step, going on from what its file at `path` holds. With a signed patch list, a file
// that is whole is checked against it; one that is not the signed file is removed and
// refused from this mirror. An error (no room, a file that cannot be written, a stop)
// ends the step. `transfer` and `buffers` are the transfer loop's.
asio::awaitable<Result<Attempt>> fetch_once(Job& job, HttpTransfer& transfer, WriteBuffers& buffers,
                                            const Url& url, const std::filesystem::path& path,
                                            const std::string& mirror, std::size_t position);

}  // namespace ormlyn::patcher
