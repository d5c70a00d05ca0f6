#pragma once
// The two demo databases: "dev" and "customer", the same application's data at two sites whose
// structures drifted apart in every way the program reports.
#include <string>
#include <vector>

#include "engine/model/table_definition.h"

namespace orvanta::demo {

std::vector<engine::TableData> DevTables();
std::vector<engine::TableData> CustomerTables();

// The help text shipped with the program (the bytes of demo/notes.rtf).
const std::string& NotesRtf();

// Writes DIR/dev, DIR/customer, DIR/engine.conf (aliases Dev and Customer with absolute paths)
// and DIR/notes.rtf. Existing tables of the same names are replaced.
void WriteDemo(const std::string& directory);

}  // namespace orvanta::demo
