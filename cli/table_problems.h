#pragma once
// What check and repair share on the command line: the TABLE arguments found among the
// database's tables, and a problem as a line of text or a JSON object.
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/output.h"
#include "engine/base/case_fold.h"
#include "engine/base/engine_error.h"
#include "engine/check/problem_list.h"
#include "structure/table_list.h"

namespace orvanta::cli {

// The stored names of the TABLE arguments from `in.args[first]` on (every table of `directory`
// when there are none); a name that is no table there is an error naming it.
inline std::vector<std::string> TablesNamed(const Invocation& in, std::size_t first, const std::string& directory)
{
    const auto listed = structure::ListTableFiles(directory);
    if (in.args.size() <= first) return listed;
    std::vector<std::string> tables;
    for (std::size_t i = first; i < in.args.size(); ++i) {
        std::string found;
        for (const auto& t : listed)
            if (engine::FoldCase(t) == engine::FoldCase(in.args[i])) found = t;
        if (found.empty()) throw engine::EngineError::tableNotFound(directory + "/" + in.args[i]);
        tables.push_back(found);
    }
    return tables;
}

// "FILE, WHERE: WHAT" (no ", WHERE" for a problem of the file as a whole).
inline std::string ProblemLine(const engine::check::Problem& p)
{
    return p.file + (p.where.empty() ? "" : ", " + p.where) + ": " + p.what;
}

// "key": [{"file", "where", "what"}, ...]
inline void WriteProblems(JsonWriter& j, const char* key, const std::vector<engine::check::Problem>& problems)
{
    j.key(key);
    j.beginArray();
    for (const auto& p : problems) {
        j.beginObject();
        j.key("file");
        j.value(p.file);
        j.key("where");
        j.value(p.where);
        j.key("what");
        j.value(p.what);
        j.endObject();
    }
    j.endArray();
}

}  // namespace orvanta::cli
