// Fuzz target for changing dBASE records in place: the .MDX tag trees, the .DBT blocks and the
// header are read from damaged files when a record is updated, inserted and deleted. The input is
// packed as for fuzz_dbase_table (T.DBF, T.DBT, T.MDX, O.DBF, O.MDX; see edit_fuzz.h); the seeds
// are the same tables our own writer made plus a table whose tags have more than one level.
#include "tests/fuzz/edit_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orvanta::fuzz::Unpack(data, size, {"T.DBF", "T.DBT", "T.MDX", "O.DBF", "O.MDX"});
    orvanta::fuzz::EditOnce("T.DBF");
    return 0;
}
