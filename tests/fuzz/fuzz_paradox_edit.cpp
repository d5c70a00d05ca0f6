// Fuzz target for changing Paradox records in place: the data block chain, the free list, the
// .PX and secondary index trees and the .MB are read from damaged files when a record is
// updated, inserted and deleted. The input is a sequence of files (see edit_fuzz.h) in the order
// T.DB, T.PX, T.X02, T.Y02, T.VAL, T.MB; seeds are tables our own writer made, packed by
// tests/paradox/pack_fuzz_seed.py.
#include "tests/fuzz/edit_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orvanta::fuzz::Unpack(data, size, {"T.DB", "T.PX", "T.X02", "T.Y02", "T.VAL", "T.MB"});
    orvanta::fuzz::EditOnce("T.DB");
    return 0;
}
