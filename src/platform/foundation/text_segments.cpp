#include "platform/foundation/text_segments.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <climits>
#include <memory>

namespace pavonar::foundation {

std::vector<std::string> grapheme_clusters(std::string_view utf8) {
  std::vector<std::string> clusters;
  if (utf8.empty()) return clusters;
  if (utf8.size() > static_cast<size_t>(INT32_MAX)) return {std::string(utf8)};
  UErrorCode status = U_ZERO_ERROR;
  // ICU reads UTF-8 in place; ill-formed bytes read as U+FFFD, and the boundaries it reports
  // are byte offsets into our text.
  UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
  std::unique_ptr<UText, decltype(&utext_close)> text_owner(text, utext_close);
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_SUCCESS(status)) breaks->setText(text, status);
  if (U_FAILURE(status)) {
    clusters.emplace_back(utf8);
    return clusters;
  }
  int32_t start = breaks->first();
  for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next())
    clusters.emplace_back(utf8.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
  return clusters;
}

}  // namespace pavonar::foundation
