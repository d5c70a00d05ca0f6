#include "cli/commands.h"
#include "cli/output.h"
#include "engine/access/session.h"
#include "engine/access/table.h"
#include "structure/viewer_grids.h"

namespace orvanta::cli {
namespace {

int Show(const Invocation& in, std::ostream& out)
{
    // The same road as the viewer window: the database is connected as "DB1" and the table
    // read through its name.
    engine::Database db("DB1");
    ConnectDatabase(db, in.args[0], in);
    engine::Table tbl, tblOther;
    structure::ViewerContent v;
    structure::FillViewerGrids(db.databaseName(), in.args[1], tbl, tblOther, v);
    WarnAll(in, v.notices);

    const std::pair<const char*, const structure::Grid*> grids[] = {
        {"Fields", &v.fields},
        {"Indices", &v.indices},
        {"Ref. Integrity", &v.refIntegrity},
        {"Validity Checks", &v.validity},
    };
    if (in.has("json")) {
        JsonWriter j(out);
        j.beginObject();
        j.key("table");
        j.value(v.name);
        j.key("fieldCount");
        j.value(static_cast<std::uint64_t>(v.fieldCount));
        j.key("recordCount");
        j.value(v.recordCount);
        j.key("grids");
        j.beginObject();
        for (const auto& [title, grid] : grids) {
            j.key(title);
            j.grid(*grid);
        }
        j.endObject();
        j.endObject();
        return kExitOk;
    }
    const bool tabs = in.has("tab");
    out << v.name << '\n' << v.fieldCountText << '\n' << v.recordCountText << '\n';
    for (const auto& [title, grid] : grids) {
        out << "\n[" << title << "]\n";
        if (tabs)
            WriteTabRows(out, *grid);
        else
            WriteAlignedGrid(out, *grid);
    }
    return kExitOk;
}

CommandRegistrar registrar({
    .name = "show",
    .summary = "Show one table as the table viewer does: name, counts and its four grids.",
    .arguments = "DATABASE TABLE",
    .minArgs = 2,
    .maxArgs = 2,
    .options =
        {
            {"json", 0, nullptr, "Print one JSON document: table, fieldCount, recordCount, grids."},
            {"tab", 0, nullptr, "Print grid rows tab-separated instead of aligned."},
            CodePageOption(),
        },
    .run = Show,
    .firstTableArg = 1,
});

}  // namespace
}  // namespace orvanta::cli
