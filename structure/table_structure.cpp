#include "structure/table_structure.h"
// Placeholder: being written.
