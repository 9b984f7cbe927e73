#include "app/store_sheets.h"

namespace pavonar::app {

ui::StoreProductParameters storeParameters(const WebAddresses& addresses, const StoreItem& item) {
  return {item.item_identifier, addresses.affiliate_token, addresses.provider_token, item.campaign_token};
}

ui::StoreProductViewControllerPtr makeStoreSheet(const WebAddresses& addresses, const StoreItem& item,
                                                 std::weak_ptr<ui::StoreProductViewControllerDelegate> delegate) {
  auto sheet = std::make_shared<ui::StoreProductViewController>(addresses.store_product_page);
  sheet->set_delegate(std::move(delegate));
  sheet->loadProductWithParameters(storeParameters(addresses, item));
  return sheet;
}

}  // namespace pavonar::app
