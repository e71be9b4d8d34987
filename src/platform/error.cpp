#include "dorvel/error.hpp"

// The error type is header-only; this unit keeps the library non-empty until
// the platform sources land beside it.
