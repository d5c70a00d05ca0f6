// The primary index (.PX). Reading never needs it (the .DB chain is in key order), but a table
// whose .PX is missing or does not match cannot be written safely.
#include "engine/base/engine_error.h"
#include "engine/paradox/x_file.h"

namespace orvanta::engine::paradox {

std::string CompanionName(const std::string& tableName, const std::string& upperExt)
{
    const std::string ext = Extension(tableName);
    bool lower = !ext.empty();
    for (char ch : ext)
        if (ch >= 'A' && ch <= 'Z') lower = false;
    return BaseName(tableName) + "." + (lower ? AsciiLower(upperExt) : upperExt);
}

PrimaryIndexState CheckPrimaryIndex(const FileSource& source, const FileHeader& table)
{
    PrimaryIndexState st;
    st.fileName = CompanionName(table.storedName, "PX");
    auto stored = source.find(st.fileName);
    if (!stored) {
        st.readOnlyReason = "primary index file is missing";
        return st;
    }
    st.fileName = *stored;
    bool matches = false;
    try {
        FileHeader px = ReadFileHeader(source, *stored, HeaderKind::PrimaryIndex);
        matches = px.fields.size() == table.keyFields;
        for (std::size_t i = 0; matches && i < px.fields.size(); ++i)
            matches = px.fields[i].code == table.fields[i].code && px.fields[i].sizeByte == table.fields[i].sizeByte;
    } catch (const EngineError&) {
        matches = false;
    }
    if (!matches) st.readOnlyReason = "primary index file is damaged";
    return st;
}

}  // namespace orvanta::engine::paradox
