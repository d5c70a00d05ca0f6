#include "structure/text_compare.h"
// Placeholder: being written.
