#include "platform/foundation/url_loading.h"

#include <strings.h>

#include <algorithm>
#include <future>

#include "platform/foundation/url_errors.h"
#include "platform/foundation/url_transfers.h"

namespace pavonar::foundation {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

template <typename Fields>
std::optional<std::string> find_field(const Fields& fields, std::string_view name, bool any_case) {
  for (const auto& [key, value] : fields)
    if (any_case ? same_name(key, name) : key == name) return value;
  return std::nullopt;
}

}  // namespace

void URLRequest::set_value(std::string value, std::string header) {
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    if (!same_name(it->first, header)) continue;
    it->second = std::move(value);
    // Later duplicates of the name would be sent too; the new value replaces them all.
    headers.erase(std::remove_if(std::next(it), headers.end(),
                                 [&](const auto& field) { return same_name(field.first, header); }),
                  headers.end());
    return;
  }
  headers.emplace_back(std::move(header), std::move(value));
}

std::optional<std::string> URLRequest::value_for_header(std::string_view name) const {
  return find_field(headers, name, true);
}

std::optional<std::string> HTTPURLResponse::header(std::string_view exact_name) const {
  return find_field(all_header_fields, exact_name, false);
}

std::optional<std::string> HTTPURLResponse::value_for_header(std::string_view name) const {
  return find_field(all_header_fields, name, true);
}

namespace url_loading {

void send_async(URLRequest request, dispatch::QueuePtr queue, URLCompletion completion) {
  if (!queue) queue = dispatch::global_queue();
  url_transfers::start(std::move(request),
                       [queue = std::move(queue), completion = std::move(completion)](
                           url_transfers::Result result) mutable {
                         queue->async([completion = std::move(completion),
                                       result = std::move(result)] {
                           if (completion) completion(result.response, result.data, result.error);
                         });
                       });
}

void send_async(URLRequest request, std::shared_ptr<dispatch::OperationQueue> queue,
                URLCompletion completion) {
  if (!queue) return send_async(std::move(request), dispatch::global_queue(), std::move(completion));
  url_transfers::start(std::move(request),
                       [queue = std::move(queue), completion = std::move(completion)](
                           url_transfers::Result result) mutable {
                         queue->add([completion = std::move(completion),
                                     result = std::move(result)] {
                           if (completion) completion(result.response, result.data, result.error);
                         });
                       });
}

SyncResult send_sync(URLRequest request) {
  auto promise = std::make_shared<std::promise<SyncResult>>();
  auto answer = promise->get_future();
  std::string url = request.url;
  bool started = url_transfers::start(std::move(request), [promise](url_transfers::Result result) {
    promise->set_value({std::move(result.response), std::move(result.data), std::move(result.error)});
  });
  if (!started) return {nullptr, nullptr, url_errors::make(kURLErrorCancelled, url)};
  return answer.get();
}

}  // namespace url_loading
}  // namespace pavonar::foundation
