#include "app/store_link.h"

#include <cctype>
#include <vector>

#include <QUrl>

namespace pavonar::app {
namespace {

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return pieces;
    start = at + 1;
  }
}

// The leading decimal number of a text, as the platform reads one (0 when there is none).
int64_t leading_number(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    int digit = text[i] - '0';
    if (value > (INT64_MAX - digit) / 10) return negative ? INT64_MIN : INT64_MAX;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

bool host_ends_with(const std::string& host, const std::string& storeHost) {
  return !storeHost.empty() && host.size() >= storeHost.size() &&
         host.compare(host.size() - storeHost.size(), storeHost.size(), storeHost) == 0;
}

}  // namespace

StoreLink::StoreLink(std::string url, std::string storeHost) : url_(std::move(url)) {
  QUrl parsed(QString::fromStdString(url_), QUrl::TolerantMode);
  if (!parsed.isValid()) return;
  scheme_ = parsed.scheme().toStdString();
  path_ = parsed.path(QUrl::FullyEncoded).toStdString();
  query_ = parsed.query(QUrl::FullyEncoded).toStdString();
  isStore_ = host_ends_with(parsed.host().toStdString(), storeHost);
}

bool StoreLink::isItunesURL(const std::string& url, const std::string& storeHost) {
  return StoreLink(url, storeHost).isItunesURL();
}

int64_t StoreLink::productID() const {
  if (!isStore_) return 0;
  std::string last = path_.substr(path_.rfind('/') == std::string::npos ? 0 : path_.rfind('/') + 1);
  for (const auto& piece : split(last, '&'))
    if (piece.starts_with("id")) return leading_number(piece.substr(2));
  return 0;
}

std::string StoreLink::queryValue(const std::string& prefix) const {
  if (!isStore_ || query_.empty()) return "";
  for (const auto& piece : split(query_, '&')) {
    if (!piece.starts_with(prefix)) continue;
    auto parts = split(piece, '=');
    if (parts.size() > 1) return parts.back();
  }
  return "";
}

std::string StoreLink::providerToken() const { return queryValue("pt"); }
std::string StoreLink::campaignToken() const { return queryValue("ct"); }

std::string StoreLink::avoidRedirectsString() const {
  if (!isStore_ || scheme_.empty()) return url_;
  std::string text = url_;
  for (size_t at = text.find(scheme_); at != std::string::npos; at = text.find(scheme_, at + 4))
    text.replace(at, scheme_.size(), "itms");
  return text;
}

std::string StoreLink::description() const {
  if (!isStore_) return url_;
  return "ProductID: " + std::to_string(productID()) + " - ProviderToken: " + providerToken() +
         " - CampaignToken: " + campaignToken() + " - NSURL: " + url_;
}

}  // namespace pavonar::app
