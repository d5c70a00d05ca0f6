#pragma once
// Database pairs of realistic shape for benchmarks: many tables per database, a chosen share of
// them changed on the B side.
#include <cstdint>
#include <string>
#include <vector>

namespace orvanta::demo {

struct GeneratedPair {
    std::vector<std::string> tables;     // file names, the same list on both sides
    std::vector<std::string> differing;  // the tables whose structure differs between A and B
};

// Writes `tableCount` tables into each of dirA and dirB (created when missing). Tables mix
// Paradox 7/5 and dBASE IV/7, have 5 to 60 fields, a key (Paradox) or tag on the first field
// (dBASE), 0 to 4 secondary indexes, some validity checks, and some Paradox children linked to
// the first table. round(differingFraction * tableCount) tables, picked by `seed`, get one
// structural change on the B side (a wider field, a changed type, a field added or removed,
// an index added or dropped, or a check added). The same arguments give the same files.
GeneratedPair GenerateDatabasePair(const std::string& dirA, const std::string& dirB, int tableCount,
                                   double differingFraction, std::uint32_t seed);

}  // namespace orvanta::demo
