// Keeps changing a dBASE table until it is killed; used by the kill test. Prints "ready" once the
// table is open.
//   dbase_edit_loop DIR TABLE insert   appends records R<n> (their NAME keys split tag nodes)
//   dbase_edit_loop DIR TABLE memo     grows the memo of the next record in turn by 300 bytes
#include <cstdio>
#include <string>

#include "engine/access/table.h"

using namespace orvanta::engine;

// The NAME key of record n: 60 bytes, scattered so that inserts land all over the tag.
std::string KillName(std::uint64_t n) { return "N" + std::to_string(n * 2654435761u % 1000003u); }

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: dbase_edit_loop DIR TABLE insert|memo\n");
        return 2;
    }
    const std::string mode = argv[3];
    try {
        Table t;
        t.setDatabaseName(argv[1]);
        t.setTableName(argv[2]);
        t.open();
        std::printf("ready\n");
        std::fflush(stdout);
        if (mode == "insert") {
            for (std::uint64_t n = t.file().rowCount();; ++n)
                t.insertRow({Value::string("R" + std::to_string(n)), Value::string(KillName(n)),
                             Value::decimal(std::to_string(n)), Value::null()});
        }
        // Memo: carry on where the last run stopped, at the first row with a shorter memo than row 0.
        const std::uint64_t rows = t.file().rowCount();
        auto length = [&](std::uint64_t r) { return t.file().memoText(3, t.file().readRow(r)[3]).size(); };
        std::uint64_t start = 0;
        for (std::uint64_t r = 1; r < rows; ++r)
            if (length(r) < length(0)) {
                start = r;
                break;
            }
        for (std::uint64_t step = start;; ++step) {
            const std::uint64_t row = step % rows;
            Record r = t.file().readRow(row);
            std::string memo = t.file().memoText(3, r[3]);
            memo.append(300, static_cast<char>('a' + row));
            r[3] = Value::string(memo);
            t.updateRow(row, r);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dbase_edit_loop: %s\n", e.what());
        return 1;
    }
}
