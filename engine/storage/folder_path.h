#pragma once
// The last check before the engine creates, renames or removes a file: the file must lie in the
// folder it is meant for (the database's directory, a staging folder in it, the backup folder
// given), whatever names it was built from.
#include <string>

namespace orvanta::engine {

// `folder` + "/" + `name`, for a file about to be created, renamed or removed in `folder`. Throws
// EngineError (Invalid) unless `name` is a plain file name (base/table_name.h) and the parent of the
// path, with symbolic links and dots resolved, is `folder` resolved; Io when either cannot be
// resolved. An empty `folder` is the current directory.
std::string PathInFolder(const std::string& folder, const std::string& name);

// The same check for a path built elsewhere (a directory listing's entry, a staging folder).
void CheckInFolder(const std::string& path, const std::string& folder);

}  // namespace orvanta::engine
