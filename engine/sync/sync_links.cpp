#include "engine/sync/sync_links.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "engine/access/table.h"
#include "engine/base/case_fold.h"
#include "engine/storage/file_source.h"
#include "engine/sync/dbase_links.h"
#include "engine/sync/link_tables.h"
#include "engine/sync/paradox_links.h"

namespace orvanta::engine {

void PlanSyncLinks(TableFile& a, TableFile* b, const std::string& directoryB, TableSyncPlan& plan)
{
    const TableSchema& sa = a.schema();
    const bool linksA = !sa.constraints.empty(), linksB = b && !b->schema().constraints.empty();
    if (!linksA && !linksB) return;
    if (plan.refused()) return;
    if (!IsParadoxTable(sa)) {
        PlanDbaseLinks(a, b, directoryB, plan);
        return;
    }
    PlanParadoxLinks(a, b, directoryB, plan);
}

std::vector<std::string> OrderTablesForLinks(const std::string& databaseA, const std::vector<std::string>& tables)
{
    // The masters each table depends on, among `tables`.
    std::vector<std::vector<std::size_t>> masters(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        try {
            Table t;
            t.setDatabaseName(databaseA);
            t.setTableName(tables[i]);
            t.open();
            for (const auto& c : t.file().schema().constraints) {
                if (c.kind != rintDependent) continue;
                for (std::size_t j = 0; j < tables.size(); ++j)
                    if (j != i && SameName(tables[j], FileNamePart(c.otherTable))) masters[i].push_back(j);
            }
        } catch (const std::exception&) {
            // Its plan reports it.
        }
    }
    std::vector<std::string> out;
    std::vector<bool> placed(tables.size(), false);
    while (out.size() < tables.size()) {
        std::optional<std::size_t> next;
        for (std::size_t i = 0; i < tables.size() && !next; ++i) {
            if (placed[i]) continue;
            if (std::all_of(masters[i].begin(), masters[i].end(), [&](std::size_t m) { return placed[m]; })) next = i;
        }
        if (!next)  // a cycle: the first left goes
            for (std::size_t i = 0; i < tables.size() && !next; ++i)
                if (!placed[i]) next = i;
        placed[*next] = true;
        out.push_back(tables[*next]);
    }
    return out;
}

}  // namespace orvanta::engine
