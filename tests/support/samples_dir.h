#pragma once
// Where this checkout's sample tables are (tests/data). Only samples_dir.cpp is built with the
// path, so no other test object depends on where the checkout lies and build caches can share
// them between checkouts.
namespace orvanta::test {

const char* SamplesDir();

}  // namespace orvanta::test
