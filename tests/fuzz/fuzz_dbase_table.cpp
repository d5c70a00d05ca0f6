// Fuzz target for the dBASE reader. The input is up to five files, each as a u32 little-endian
// length followed by that many bytes, in this order: T.dbf, T.dbt, T.mdx, O.dbf, O.mdx (O is the
// other table an integrity rule may name). A part the input does not reach is a missing file.
// To seed: pack real tables the same way (a Python one-liner with struct.pack("<I", len(b))).
// A dBASE 7 header is also rebuilt with an integrity entry, as a sync gives a link's other table
// its end: what read before reads after, with the entry. The other table of every link read is a
// table name (a name, never a path). The table is then checked for damage (engine/check): a table
// the reader refused is never called sound.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/check/table_check.h"
#include "engine/dbase/properties.h"
#include "engine/storage/file_source.h"
#include "engine/dbase/dbf_patch.h"
#include "engine/base/table_name.h"
#include "engine/model/table_file.h"
#include "engine/opener/table_opener.h"

using namespace orvanta::engine;

namespace {

void RebuildHeader(const MemorySource& source)
{
    dbase::DbfHeader before;
    Bytes rebuilt;
    std::vector<ValCheckDesc> checks;
    try {
        Bytes header;
        before = dbase::ReadDbfHeader(source, "T.dbf", &header);
        if (before.propertiesLength) {
            const dbase::FieldProperties p = dbase::ParseFieldProperties(
                ByteSpan(header).subspan(before.propertiesOffset, before.propertiesLength), before.propertiesOffset,
                before, "T.dbf");
            for (const auto& r : p.rules)
                if (!IsTableName(DbaseLinkedTableFile(r.otherTable))) __builtin_trap();
            checks = p.checks;
        }
        IntegrityEntry e;
        e.name = "link";
        e.otherTable = "O.dbf";
        e.thisTag = "A";
        e.otherTag = "B";
        e.fieldCount = 1;
        dbase::DbfHeader h;
        rebuilt = dbase::HeaderWithIntegrityEntries(source, "T.dbf", {e}, h);
    } catch (const EngineError&) {
        return;
    }
    // Header and records as they were: the new header reads, with the same checks and the entry.
    const Bytes old = source.read("T.dbf", 0, std::size_t(source.size("T.dbf")));
    Bytes file = rebuilt;
    if (old.size() > before.headerLength) file.insert(file.end(), old.begin() + before.headerLength, old.end());
    MemorySource after;
    after.put("T.dbf", file);
    Bytes header;
    const dbase::DbfHeader h = dbase::ReadDbfHeader(after, "T.dbf", &header);
    const dbase::FieldProperties p =
        dbase::ParseFieldProperties(ByteSpan(header).subspan(h.propertiesOffset, h.propertiesLength), h.propertiesOffset, h, "T.dbf");
    if (p.rules.size() != 1 || p.rules[0].name != "link" || p.checks.size() != checks.size() ||
        h.recordCount != before.recordCount || h.fields.size() != before.fields.size())
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const char* const kNames[] = {"T.dbf", "T.dbt", "T.mdx", "O.dbf", "O.mdx"};
    auto source = std::make_shared<MemorySource>();
    std::size_t pos = 0;
    for (const char* name : kNames) {
        if (size - pos < 4) break;
        std::uint32_t len = GetU32le(data + pos);
        pos += 4;
        len = static_cast<std::uint32_t>(std::min<std::size_t>(len, size - pos));
        source->put(name, Bytes(data + pos, data + pos + len));
        pos += len;
    }
    if (!source->find("T.dbf")) return 0;
    RebuildHeader(*source);
    bool refused = false;
    try {
        auto table = OpenTableFile(source, "T.dbf");
        const TableSchema& schema = table->schema();
        for (const auto& c : schema.constraints)
            if (!IsTableName(DbaseLinkedTableFile(c.otherTable))) __builtin_trap();
        try {
            (void)table->storageProperties();
        } catch (const EngineError&) {
        }
        (void)table->recordCount();
        const std::uint64_t rows = table->rowCount();
        for (std::uint64_t r = 0; r < rows; ++r) {
            try {
                Record rec = table->readRow(r);
                for (std::size_t f = 0; f < rec.size(); ++f) {
                    if (rec[f].kind != Value::Kind::Blob) continue;
                    try {
                        (void)table->blobData(f, rec[f]);
                        if (schema.fields[f].type == FieldType::Memo) (void)table->memoText(f, rec[f]);
                    } catch (const EngineError& e) {
                        refused = refused || e.kind() == ErrorKind::Damaged;
                    }
                }
            } catch (const EngineError& e) {
                refused = refused || e.kind() == ErrorKind::Damaged;
            }
        }
        // Every stored record, those marked deleted too, as a sync carries them.
        const std::uint64_t stored = table->storedRecordCount();
        if (stored < rows) __builtin_trap();
        try {
            std::vector<bool> deleted;
            for (std::uint64_t first = 0; first < stored; first += 64) {
                const std::vector<Record> records = table->readStoredRecords(first, 64, deleted);
                if (records.size() != deleted.size() || records.size() != std::min<std::uint64_t>(64, stored - first))
                    __builtin_trap();
            }
        } catch (const EngineError&) {
        }
    } catch (const EngineError& e) {
        refused = e.kind() == ErrorKind::Damaged;
    }
    const check::TableReport report = check::CheckTable(source, "T.dbf");
    if (refused && report.status == check::TableStatus::Ok) __builtin_trap();
    return 0;
}
