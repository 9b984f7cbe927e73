#pragma once
// Store sheets for the maker's other apps: the product parameters of an app (its item and
// campaign with the tokens every sheet of this app carries) and a loaded sheet.

#include <memory>

#include "app/web_addresses.h"
#include "platform/ui/store_product_view_controller.h"

namespace pavonar::app {

ui::StoreProductParameters storeParameters(const WebAddresses& addresses, const StoreItem& item);

// A sheet whose delegate is `delegate`, already loaded with the item (no completion); the
// caller presents it.
ui::StoreProductViewControllerPtr makeStoreSheet(const WebAddresses& addresses, const StoreItem& item,
                                                 std::weak_ptr<ui::StoreProductViewControllerDelegate> delegate);

}  // namespace pavonar::app
