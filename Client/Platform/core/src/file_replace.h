#pragma once
// Replacing a file whole, for writers that hold a lock excluding each other while they do:
// the new content goes to a temporary beside the file, renamed over it, so readers (who take
// no lock) see the old content or the new, never a part.
#include <sys/types.h>

#include <string>

namespace platform {
namespace internal {

// Writes `data` to "<file>.tmp<pid>-XXXXXX" with `mode`, syncs it and renames it over `file`
// (with `follow_links`, over the file a link at `file` names). False on failure, with no
// temporary left. Temporaries beside `file` whose writer was killed mid-write go first: under
// the writers' lock no live writer has one.
bool ReplaceFileUnderLock(const std::string& file, const std::string& data, mode_t mode,
                          bool follow_links = false);

}  // namespace internal
}  // namespace platform
