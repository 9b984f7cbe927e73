#pragma once
// Splitting text into user-perceived characters (extended grapheme clusters): a letter with
// its combining marks, a flag, an emoji sequence joined by zero-width joiners.

#include <string>
#include <string_view>
#include <vector>

namespace pavonar::foundation {

// The clusters of a UTF-8 text, in order; joined they give the text back byte for byte.
// Bytes that are not valid UTF-8 form clusters of their own.
std::vector<std::string> grapheme_clusters(std::string_view utf8);

}  // namespace pavonar::foundation
