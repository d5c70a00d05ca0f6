#pragma once
// The Paradox and dBASE halves of CheckTable (table_check.h). Each throws EngineError only when
// the table's own header cannot be read; every other fault goes into `out`.
#include <memory>
#include <string>

#include "engine/check/problem_list.h"
#include "engine/storage/file_source.h"

namespace orvanta::engine::check {

void CheckParadoxTable(const std::shared_ptr<const FileSource>& source, const std::string& storedName,
                       const std::string& spillDirectory, ProblemList& out);
void CheckDbaseTable(const std::shared_ptr<const FileSource>& source, const std::string& storedName,
                     const std::string& spillDirectory, ProblemList& out);

}  // namespace orvanta::engine::check
