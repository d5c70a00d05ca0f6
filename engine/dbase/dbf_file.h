#pragma once
// The .DBF header: version, counts, field descriptors and where the level-7 properties block
// lies. Parsing reads only the header bytes; records are read by the table.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/storage/file_source.h"
#include "engine/model/table_schema.h"

namespace orvanta::engine::dbase {

struct FieldLayout;

struct DbfField {
    std::string name;          // UTF-8
    char type = 0;
    std::uint8_t width = 0;
    std::uint8_t decimals = 0;
    std::uint32_t offset = 0;  // in the record, after the deletion flag
    std::uint64_t descriptorOffset = 0;
};

struct DbfHeader {
    std::uint8_t version = 0;
    int level = 3;                  // 3 (III/IV/5 layout) or 7
    std::uint32_t recordCount = 0;  // as the header says
    std::uint16_t headerLength = 0;
    std::uint16_t recordLength = 0;
    bool transaction = false, encrypted = false;
    bool productionMdx = false;
    std::uint8_t languageDriver = 0;
    std::string driverName;         // level 7
    std::string codePage;           // iconv name
    std::string format;             // "dBASE III", "dBASE IV", "dBASE 5", "dBASE 7"
    bool ivMemo = false;            // .DBT with IV block headers
    std::vector<DbfField> fields;
    std::size_t propertiesOffset = 0;  // file offset of the level-7 properties block
    std::size_t propertiesLength = 0;  // 0 when there is none
};

// Reads and checks the header of `storedName`; `header` receives the raw header bytes
// (headerLength of them) for the properties block.
DbfHeader ReadDbfHeader(const FileSource& source, const std::string& storedName, Bytes* header = nullptr);

// The engine's view of one field.
FieldDef FieldDefOf(const DbfField& f);
// Where a field lies in the record, as the value codecs and key makers take it.
FieldLayout FieldLayoutOf(const DbfField& f);

// Iconv name for a language driver id (byte 29) or a level-7 driver name; empty when the table
// names no code page iconv knows (the database's code page for such tables applies then).
std::string CodePageOfDriver(std::uint8_t ldid, const std::string& driverName);

// The stored name of `<base of dbfName>.<ext>` in `source`, found without regard to case.
std::optional<std::string> FindCompanion(const FileSource& source, const std::string& dbfName, const std::string& ext);
// The name a missing companion would have, in the letter case of the table's extension.
std::string CompanionName(const std::string& dbfName, const std::string& ext);

}  // namespace orvanta::engine::dbase
