#pragma once
// The store's product sheet on the desktop: a sheet that names the product and opens its web
// page in the desktop's browser (the application's URL opener) as soon as it is loaded, with
// a button to open the page again and a "Done" button that tells the delegate. It says the
// page has opened only once the desktop has taken the address, and plainly when it has not. The page is
// made from a format of the app's with the product's parameters filled in.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/view_controller.h"

namespace pavonar::ui {

class SheetPanel;
class StoreProductViewController;

// The parameters of a product: the store item and the tokens that credit the app.
struct StoreProductParameters {
  std::string item_identifier;
  std::string affiliate_token;
  std::string provider_token;
  std::string campaign_token;

  bool operator==(const StoreProductParameters&) const = default;
};

class StoreProductViewControllerDelegate {
 public:
  virtual ~StoreProductViewControllerDelegate() = default;
  // The user is done with the sheet; the delegate dismisses it.
  virtual void productViewControllerDidFinish(const std::shared_ptr<StoreProductViewController>& controller) = 0;
};

// The product's web page: `format` with {itemIdentifier}, {affiliateToken}, {providerToken}
// and {campaignToken} replaced by the percent-encoded parameters.
std::string store_product_page(const std::string& format, const StoreProductParameters& parameters);

class StoreProductViewController : public ViewController {
 public:
  // `product_page_format` as for store_product_page.
  explicit StoreProductViewController(std::string product_page_format);

  std::shared_ptr<StoreProductViewControllerDelegate> delegate() const { return delegate_.lock(); }
  void set_delegate(std::weak_ptr<StoreProductViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

  // Opens the product's page; `completion` hears, on the main queue, whether the desktop
  // took it.
  void loadProductWithParameters(const StoreProductParameters& parameters,
                                 std::function<void(bool loaded)> completion = nullptr);
  const StoreProductParameters& parameters() const { return parameters_; }
  // Empty until a product is loaded.
  const std::string& product_page() const { return product_page_; }

  enum class PageState { none, opening, opened, failed };
  PageState page_state() const { return state_; }

  // What the sheet's buttons do.
  void open_product_page(std::function<void(bool loaded)> completion = nullptr);
  void tap_done();

 protected:
  void loadView() override;

 private:
  void refresh();

  std::string format_;
  std::weak_ptr<StoreProductViewControllerDelegate> delegate_;
  StoreProductParameters parameters_;
  std::string product_page_;
  PageState state_ = PageState::none;
  unsigned attempt_ = 0;
  SheetPanel* panel_ = nullptr;
};

using StoreProductViewControllerPtr = std::shared_ptr<StoreProductViewController>;

}  // namespace pavonar::ui
