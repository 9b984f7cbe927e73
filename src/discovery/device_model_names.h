#pragma once
// Readable model names and model-number markers for devices found through their UPnP
// description. The app recognises device families by the markers: "- AFT..." (Fire TV),
// "- AEO..." (Echo Show), "- AFT" (a device described from port 60000), "- Chromecast"
// (described from port 8008) and "- <code>" for a Roku whose name was its model code.

#include "discovery/service_description.h"

namespace pavonar::discovery {

// Renames the description's modelName and modelNumber by the first rule that applies;
// reads its manufacturer and the port of its commandURL.
void applyModelNaming(ServiceDescription& description);

}  // namespace pavonar::discovery
