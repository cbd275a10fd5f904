// The names nvxcheck goes by and the service it watches, shared by the product and
// its tests so that no two places can spell them differently.
#ifndef NVXCHECK_COMMON_NAMES_H_
#define NVXCHECK_COMMON_NAMES_H_

#include "common/service_identity.h"

// The own service: key name, display name, handler name and event source.
inline constexpr char kServiceName[] = NVX_SERVICE_NAME;
// The watched service's key name; also the name in the dispatch table.
inline constexpr char kWatchedServiceName[] = NVX_WATCHED_SERVICE_NAME;

#endif  // NVXCHECK_COMMON_NAMES_H_
