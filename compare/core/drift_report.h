#pragma once
// The drift report: one self-contained HTML page (or the same as Markdown) in the style of the
// comparison report. It names the reference, shows the matrix with every "differ" cell linking
// to that table's four categories for that database, the counts per database, then per
// database the tables that differ, compared in full as the comparison report compares them.
// Each database's tables are compared while it is connected and kept only as finished text, so
// a run over many databases holds no more than one database's structures at a time.
#include <cstddef>
#include <string>
#include <vector>

#include "compare/core/drift.h"
#include "compare/core/report.h"

namespace orvanta::compare {

class DriftReport {
public:
    explicit DriftReport(ReportSide reference);

    // Compares in full each table of `rows` (rows of the matrix, named by `tableNames`) between
    // the reference, connected as `referenceDatabaseName`, and the database of column `column`,
    // connected as `databaseName` and described by `side`. Engine errors propagate.
    void addDatabase(std::size_t column, const ReportSide& side, const std::vector<std::size_t>& rows,
                     const std::vector<std::string>& tableNames, const std::string& referenceDatabaseName,
                     const std::string& databaseName);

    std::string html(const DriftMatrix& matrix) const;
    std::string markdown(const DriftMatrix& matrix) const;

    // The id of the section of table row `row` for database column `column` ("c2-r17").
    static std::string SectionId(std::size_t column, std::size_t row);

private:
    struct Section {
        std::size_t column = 0;
        std::string sideText;
        std::string html, markdown;
    };
    ReportSide reference_;
    std::string date_, program_;
    std::vector<Section> sections_;
};

}  // namespace orvanta::compare
