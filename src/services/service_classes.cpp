#include "services/service_classes.h"

#include "services/dial_service.h"
#include "services/roku_service.h"

namespace pavonar::services {

void register_service_classes() {
  // Each class registers itself the first time it is asked for.
  RokuService::serviceClass();
  DIALService::serviceClass();
}

}  // namespace pavonar::services
