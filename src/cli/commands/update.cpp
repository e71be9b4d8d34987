#include "dorvel/cli/commands.hpp"

namespace dorvel::cli {

// The background refresh of the update cache; for now it leaves the cache
// as it is and succeeds, as the refresh always does.
Status run_update(UpdateArgs) { return {}; }

}  // namespace dorvel::cli
