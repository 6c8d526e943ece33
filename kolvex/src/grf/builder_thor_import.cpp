// Apart from the rest of the builder so that programs which never import from a
// patch do not link the THOR reader.
#include "kolvex/grf/builder.hpp"
#include "kolvex/thor/reader.hpp"

namespace kolvex {

Result<void> GrfArchiveBuilder::import_raw_entry_from_thor(const ThorArchive& source,
                                                           std::string_view name) {
  const ThorFileEntry* entry = source.get_entry(name);
  if (!entry) return fail(Error::entry_not_found());
  auto stored = source.read_stored_content(name);
  if (!stored) return fail(stored.error());
  return add_raw_entry(name, *stored, entry->size);
}

}  // namespace kolvex
