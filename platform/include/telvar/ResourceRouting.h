// The module resource calls as the window layer hands them its import table.
#pragma once

#include <telvar/Resources.h>

namespace Platform {

// From now on the programs' resource lookups (FindResource, LoadResource, SizeofResource, LockResource) go
// through `table`, whose entries start as the SystemResources functions.
void RouteResourceLookups(ResourceImports* table);

}  // namespace Platform
