// Recovery of an interrupted file replacement on arbitrary journals: the input is split at its
// first NUL byte into the journal of T.DB and that of U.DB (a whole journal, a torn one, a marker
// pointing at another table, garbage), placed beside both tables, a staging folder with new files
// and a file outside the directory. Opening either table may complete or discard the change, but
// must return (markers pointing at each other included), throw nothing but EngineError, leave
// no journal behind unless it threw, and never reach outside the table's directory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/engine_error.h"
#include "engine/access/table_edit.h"
#include "tests/fuzz/edit_fuzz.h"

namespace {

namespace fs = std::filesystem;

void Put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::string Get(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace orvanta::engine;
    const fs::path& scratch = orvanta::fuzz::ScratchDir();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(scratch)) fs::remove_all(e.path(), ec);
    const fs::path dir = scratch / "db";
    fs::create_directories(dir / ".orvanta-stage-T.DB");
    Put(scratch / "outside", "outside");
    Put(dir / "T.DB", "old T");
    Put(dir / "T.PX", "old T index");
    Put(dir / "U.DB", "old U");
    Put(dir / "U.VAL", "old U checks");
    Put(dir / ".orvanta-stage-T.DB" / "T.DB", "new T");
    Put(dir / ".orvanta-stage-T.DB" / "U.VAL", "new U checks");

    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\0');
    Put(dir / "T.DB.ojn", input.substr(0, cut));
    if (cut != std::string::npos) Put(dir / "U.DB.ojn", input.substr(cut + 1));

    bool refused = false;  // a journal naming what cannot be done is an error, and stays
    for (const char* table : {"U.DB", "T.DB"}) {
        try {
            RecoverInterruptedChange(dir.string(), table);
        } catch (const EngineError&) {
            refused = true;
        }
    }
    if (Get(scratch / "outside") != "outside") __builtin_trap();
    for (const auto& e : fs::directory_iterator(scratch))
        if (e.path().filename() != "db" && e.path().filename() != "outside") __builtin_trap();
    // Both tables were opened: no journal of either is left over.
    if (!refused && (fs::exists(dir / "T.DB.ojn") || fs::exists(dir / "U.DB.ojn"))) __builtin_trap();
    return 0;
}
