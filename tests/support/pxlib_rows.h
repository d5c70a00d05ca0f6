#pragma once
// Reading a Paradox table back through pxlib, an independent reader of the format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {  // paradox.h has no C++ guard
#include <paradox.h>
}

namespace orvanta::test {

// Calls `row(doc, record)` for every record pxlib reads from the table at `path`, in its order;
// a failure of the test when pxlib cannot open it.
template <typename Row>
void ForEachPxlibRecord(const std::string& path, Row&& row)
{
    pxdoc_t* doc = PX_new();
    if (PX_open_file(doc, path.c_str()) != 0) {
        PX_delete(doc);
        ADD_FAILURE() << "pxlib cannot open " << path;
        return;
    }
    std::vector<char> buf(static_cast<std::size_t>(PX_get_recordsize(doc)));
    for (int r = 0; r < PX_get_num_records(doc); ++r)
        if (PX_get_record(doc, r, buf.data())) row(doc, buf.data());
    PX_close(doc);
    PX_delete(doc);
}

// An alpha field of `length` bytes at `data` as pxlib reads it ("" for a blank one).
inline std::string PxlibAlpha(pxdoc_t* doc, char* data, int length)
{
    std::string text;
    char* value = nullptr;
    if (PX_get_data_alpha(doc, data, length, &value) > 0 && value) {
        text = value;
        doc->free(doc, value);
    }
    return text;
}

}  // namespace orvanta::test
