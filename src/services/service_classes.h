#pragma once
// Makes the service classes of this layer known by name, so that discovery (which looks its
// default services up by class name) and stored forms can use them. Call it once at start.

namespace pavonar::services {

void register_service_classes();

}  // namespace pavonar::services
