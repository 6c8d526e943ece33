#pragma once
// One patch of a download step walked over the mirrors until its file is whole.

#include <asio/awaitable.hpp>
#include <cstddef>

#include "base/error.hpp"
#include "net/http_client.hpp"
#include "patcher/download.hpp"
#include "patcher/download_job.hpp"
#include "patcher/file_sink.hpp"

namespace ormlyn::patcher {

// The patch at `position`, from the mirrors to a written (and, when asked, checked)
// file, going on from the bytes already on disk whichever mirror sent them. The next
// mirror that may have the patch takes over at once after a transient fault, unless
// it is itself waiting out a fault or a Retry-After: then the one that may be asked
// soonest is asked once it may, and each mirror at most as many times as a patch gets
// attempts. A mirror that refuses the patch (404 and the like) is not asked for it
// again. `transfer` and `buffers` are the transfer loop's, reused from patch to patch.
asio::awaitable<Result<PendingPatch>> download_one(Job& job, HttpTransfer& transfer,
                                                   WriteBuffers& buffers, std::size_t position);

}  // namespace ormlyn::patcher
