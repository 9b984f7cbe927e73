#include "platform/ui/store_product_view_controller.h"

#include <QByteArray>
#include <QUrl>

#include "platform/dispatch/queue.h"
#include "platform/ui/application.h"
#include "platform/ui/sheet_panel.h"

namespace pavonar::ui {
namespace {

std::string percent_encoded(const std::string& text) {
  return QUrl::toPercentEncoding(QByteArray::fromStdString(text)).toStdString();
}

void replace_all(std::string& text, const std::string& placeholder, const std::string& value) {
  for (size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

}  // namespace

std::string store_product_page(const std::string& format, const StoreProductParameters& parameters) {
  std::string page = format;
  replace_all(page, "{itemIdentifier}", percent_encoded(parameters.item_identifier));
  replace_all(page, "{affiliateToken}", percent_encoded(parameters.affiliate_token));
  replace_all(page, "{providerToken}", percent_encoded(parameters.provider_token));
  replace_all(page, "{campaignToken}", percent_encoded(parameters.campaign_token));
  return page;
}

StoreProductViewController::StoreProductViewController(std::string product_page_format)
    : format_(std::move(product_page_format)) {
  set_title("Store");
}

void StoreProductViewController::loadProductWithParameters(const StoreProductParameters& parameters,
                                                           std::function<void(bool loaded)> completion) {
  parameters_ = parameters;
  product_page_ = format_.empty() ? std::string() : store_product_page(format_, parameters);
  open_product_page(std::move(completion));
}

void StoreProductViewController::open_product_page(std::function<void(bool loaded)> completion) {
  auto answer = [&completion](bool loaded) {
    if (completion) dispatch::dispatch_on_main([completion, loaded] { completion(loaded); });
  };
  if (product_page_.empty() || !Application::exists()) {
    state_ = product_page_.empty() ? PageState::none : PageState::failed;
    refresh();
    answer(false);
    return;
  }
  state_ = PageState::opening;
  refresh();
  // Only the answer to the latest attempt counts.
  unsigned attempt = ++attempt_;
  std::weak_ptr<StoreProductViewController> weak = shared_as<StoreProductViewController>();
  Application::shared().open_url(product_page_, [weak, attempt, completion](bool taken) {
    if (auto self = weak.lock(); self && self->attempt_ == attempt) {
      self->state_ = taken ? PageState::opened : PageState::failed;
      self->refresh();
    }
    if (completion) completion(taken);
  });
}

void StoreProductViewController::tap_done() {
  if (auto delegate = delegate_.lock())
    delegate->productViewControllerDidFinish(shared_as<StoreProductViewController>());
}

void StoreProductViewController::loadView() {
  panel_ = new SheetPanel("storeProductSheet");
  panel_->set_title(title());
  panel_->set_buttons({"Open Store Page", "Done"});
  panel_->on_click([weak = std::weak_ptr<StoreProductViewController>(shared_as<StoreProductViewController>())](
                      size_t index) {
    auto self = weak.lock();
    if (!self) return;
    if (index == 0)
      self->open_product_page();
    else
      self->tap_done();
  });
  set_view(std::make_shared<View>(panel_));
  refresh();
}

void StoreProductViewController::refresh() {
  if (!panel_) return;
  switch (state_) {
    case PageState::none:
      panel_->set_message("The store page is not available.");
      break;
    case PageState::opening:
      panel_->set_message("Opening the store page in your web browser:\n" + product_page_);
      break;
    case PageState::opened:
      panel_->set_message("The store page has opened in your web browser:\n" + product_page_);
      break;
    case PageState::failed:
      panel_->set_message("The store page could not be opened: no program on this computer took its address. "
                          "Its address is:\n" + product_page_);
      break;
  }
}

}  // namespace pavonar::ui
