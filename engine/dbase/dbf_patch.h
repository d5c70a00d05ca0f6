#pragma once
// Header bytes of a written .DBF that a change keeps from the table it replaces.
#include <string>

namespace orvanta::engine::dbase {

// Gives the freshly written table `name` in `folder` the whole header of `original` (its level-7
// field properties and links, language driver and every other byte), with the rebuild's date,
// record count and production index flag; the records stay the rebuild's.
void KeepOriginalHeader(const std::string& original, const std::string& folder, const std::string& name);

}  // namespace orvanta::engine::dbase
