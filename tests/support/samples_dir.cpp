#include "tests/support/samples_dir.h"

#include "orvanta_samples_dir.h"  // generated into the build tree: ORVANTA_SAMPLES_PATH

const char* orvanta::test::SamplesDir() { return ORVANTA_SAMPLES_PATH; }
