#include "dorvel/cli/commands.hpp"
#include "dorvel/cli/update_check.hpp"

namespace dorvel::cli {

// The background refresh of the update cache; it succeeds whatever happens.
Status run_update(UpdateArgs) {
    refresh_update_cache();
    return {};
}

}  // namespace dorvel::cli
