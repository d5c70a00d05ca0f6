#pragma once
// Taking a structure snapshot of a database: every table it lists, read through the engine as the
// comparisons read it, with the texts the dialogs show for each validity check.
#include <cstddef>
#include <functional>
#include <string>

#include "engine/snapshot/snapshot.h"

namespace orvanta::structure {

// Called after each table: tables done so far and how many there are. Throwing from it (a
// cancelled run) ends the snapshot.
using SnapshotProgress = std::function<void(std::size_t done, std::size_t total)>;

// Reads every table `location` lists (ListTableFiles) through the database name `databaseName`
// (a connected database, or the location itself). A table that cannot be read is kept with its
// error, so that opening it from the snapshot fails the same way; listing the location failing
// throws. `alias` is recorded as the source's alias (empty for a directory).
engine::Snapshot TakeSnapshot(const std::string& databaseName, const std::string& alias,
                              const std::string& location, const SnapshotProgress& progress = {});

// The program name and version written into snapshots and reports ("Orvanta 1.0").
std::string ProgramVersionText();

// The time now in UTC, formatted by strftime's `format` (snapshots and reports date themselves).
std::string UtcNowText(const char* format);

}  // namespace orvanta::structure
