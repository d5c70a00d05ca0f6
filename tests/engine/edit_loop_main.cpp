// Keeps changing a table until it is killed: each step adds 1 to QTY of the next record in turn.
// Used by the kill test; prints "ready" once the table is open.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/access/session.h"
#include "engine/access/table.h"

using namespace orvanta::engine;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: edit_loop DIR TABLE\n");
        return 2;
    }
    try {
        Table t;
        t.setDatabaseName(argv[1]);
        t.setTableName(argv[2]);
        t.open();
        std::printf("ready\n");
        std::fflush(stdout);
        const std::size_t qty = static_cast<std::size_t>(t.fieldDefIndex("QTY"));
        const FieldType qtyType = t.fieldDefs()[qty].type;
        // Carry on the round where the last run stopped: at the first record behind record 0.
        std::uint64_t start = 0;
        {
            long long first = std::stoll(ValueText(t.file().readRow(0)[qty], qtyType));
            for (std::uint64_t r = 1; r < t.file().rowCount(); ++r)
                if (std::stoll(ValueText(t.file().readRow(r)[qty], qtyType)) < first) {
                    start = r;
                    break;
                }
        }
        for (std::uint64_t step = start;; ++step) {
            std::uint64_t row = step % t.file().rowCount();
            Record r = t.file().readRow(row);
            const FieldType type = t.fieldDefs()[qty].type;
            long long n = std::stoll(ValueText(r[qty], type));
            r[qty] = ParseValueText(std::to_string(n + 1), type);
            t.updateRow(row, r);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "edit_loop: %s\n", e.what());
        return 1;
    }
}
