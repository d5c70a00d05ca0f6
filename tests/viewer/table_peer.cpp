// Another program on the same table, for the tests of concurrent viewers: changes records
// through the engine the way a viewer posts them (by the values it read).
//   table_peer DIR TABLE delete ROW
//   table_peer DIR TABLE set ROW FIELD TEXT
//   table_peer DIR TABLE increment ROW FIELD TIMES   (read, add one, post; again when refused)
// Prints "ok" and the number of refusals met; exits 1 with the message on another failure.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/base/engine_error.h"
#include "engine/access/table.h"

using namespace orvanta::engine;

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: table_peer DIR TABLE delete|set|increment ROW [FIELD VALUE|TIMES]\n");
        return 2;
    }
    const std::string dir = argv[1], tableName = argv[2], what = argv[3];
    const std::uint64_t row = std::strtoull(argv[4], nullptr, 10);
    try {
        Table t;
        t.setDatabaseName(dir);
        t.setTableName(tableName);
        t.open();
        int refused = 0;
        if (what == "delete") {
            t.postDelete(row, t.file().readRow(row));
        } else if (what == "set" && argc == 7) {
            const std::size_t field = static_cast<std::size_t>(t.fieldDefIndex(argv[5]));
            Record read = t.file().readRow(row);
            Record values = read;
            values[field] = ParseValueText(argv[6], t.fieldDefs()[field].type);
            t.postUpdate(row, read, values);
        } else if (what == "increment" && argc == 7) {
            const std::size_t field = static_cast<std::size_t>(t.fieldDefIndex(argv[5]));
            for (int done = 0; done < std::atoi(argv[6]);) {
                try {
                    if (t.changedOnDisk()) t.refresh();
                    Record read = t.file().readRow(row);
                    Record values = read;
                    values[field] = Value::integer(read[field].i + 1);
                    t.postUpdate(row, read, values);
                    ++done;
                } catch (const EngineError& e) {
                    if (e.kind() != ErrorKind::Conflict) throw;
                    ++refused;
                }
            }
        } else {
            std::fprintf(stderr, "bad arguments\n");
            return 2;
        }
        std::printf("ok %d\n", refused);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
