#include "structure/snapshot_writer.h"

#include <chrono>
#include <ctime>

#include "engine/base/engine_error.h"
#include "engine/access/table.h"
#include "structure/table_list.h"
#include "structure/table_structure.h"

#ifndef ORVANTA_VERSION
#define ORVANTA_VERSION "0"
#endif

namespace orvanta::structure {

namespace {

// The texts the validity check dialog shows, as far as the table lets them be read.
engine::SnapshotCheckTexts CheckTexts(engine::Table& table, const engine::ValCheckDesc& check)
{
    engine::SnapshotCheckTexts texts;
    const auto& fields = table.fieldDefs();
    if (check.fieldNumber == 0 || check.fieldNumber > fields.size()) return texts;
    const std::size_t p = check.fieldNumber - 1u;
    const auto type = static_cast<std::uint16_t>(fields[p].type);
    if (check.hasMin) texts.minimum = LimitValueText(type, table.fieldMinValue(p), ".");
    if (check.hasMax) texts.maximum = LimitValueText(type, table.fieldMaxValue(p), ".");
    if (check.hasDefault) {
        try {
            texts.defaultValue = DefaultValueText(table, static_cast<int>(p), ByteDumpText(check.defaultValue));
        } catch (const engine::EngineError&) {
            // The dialogs fail on this check the same way when they read the snapshot.
        }
    }
    return texts;
}

}  // namespace

std::string UtcNowText(const char* format)
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

std::string ProgramVersionText() { return std::string("Orvanta ") + ORVANTA_VERSION; }

engine::Snapshot TakeSnapshot(const std::string& databaseName, const std::string& alias,
                              const std::string& location, const SnapshotProgress& progress)
{
    const auto start = std::chrono::steady_clock::now();
    engine::Snapshot s;
    s.program = ProgramVersionText();
    s.sourcePath = location;
    s.sourceAlias = alias;
    s.taken = UtcNowText("%Y-%m-%dT%H:%M:%SZ");
    const std::vector<std::string> names = ListTableFiles(location);
    s.tables.reserve(names.size());
    engine::Table table;
    for (std::size_t i = 0; i < names.size(); ++i) {
        engine::SnapshotTable t;
        t.fileName = names[i];
        try {
            table.close();
            table.setDatabaseName(databaseName);
            table.setTableName(names[i]);
            table.open();
            t.schema = table.file().schema();
            t.schema.readOnlyReason.clear();
            t.recordCount = table.recordCount();
            for (const auto& check : t.schema.checks) t.checkTexts.push_back(CheckTexts(table, check));
        } catch (const engine::EngineError& e) {
            t = engine::SnapshotTable{};
            t.fileName = names[i];
            t.failed = true;
            t.errorKind = e.kind();
            t.errorMessage = e.what();
        }
        table.close();
        s.tables.push_back(std::move(t));
        if (progress) progress(i + 1, names.size());
    }
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return s;
}

}  // namespace orvanta::structure
