#pragma once
#include <cstdint>
#include <string>

namespace orvanta::engine::dbase {

// A field as laid out in the record (offset counts the deletion flag byte): what the writers, the
// in-place editor and the expressions of index tags read a record's bytes by.
struct FieldLayout {
    std::string name;
    char type = 'C';
    std::uint16_t width = 0;
    std::uint8_t decimals = 0;
    std::uint16_t offset = 0;
};

}  // namespace orvanta::engine::dbase
