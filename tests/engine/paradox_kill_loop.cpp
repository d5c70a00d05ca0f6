// Changes a Paradox table made by paradox_kill_test.cpp, one step after another, until it is
// killed; prints "ready" once the table is open. Step k (1, 2, ...) of each path (the mode's
// first word; the rest names the table, paradox_kill_model.h):
//   split, index  insert the record with key KillKey(k) (splits data blocks; on the packed table
//                 of "index" nearly every insert also splits a .PX and a .Y block)
//   empty         delete the first record in key order (every few steps empties a block)
//   blob          give record (k % rows) the memo KillNote(k), growing from a slot into blocks
#include <cstdio>
#include <string>

#include "engine/access/table.h"
#include "tests/engine/paradox_kill_model.h"

using namespace orvanta::engine;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: paradox_kill_loop DIR MODE\n");
        return 2;
    }
    const std::string mode = argv[2];
    const std::string path = killmodel::PathOf(mode);
    try {
        Table t;
        t.setDatabaseName(argv[1]);
        t.setTableName(killmodel::kTable);
        t.open();
        std::printf("ready\n");
        std::fflush(stdout);
        for (int k = 1;; ++k) {
            if (path == "split" || path == "index") {
                t.insertRow(killmodel::Row(mode, killmodel::KillKey(k), k % 5, Value::null()));
            } else if (path == "empty") {
                t.deleteRow(0);
            } else {
                const std::uint64_t row = std::uint64_t(k) % t.file().rowCount();
                Record r = t.file().readRow(row);
                r[2] = Value::string(killmodel::KillNote(k));
                t.updateRow(row, r);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "paradox_kill_loop: %s\n", e.what());
        return 1;
    }
}
