#include "platform/foundation/error.h"

#include <gtest/gtest.h>

namespace pavonar::foundation {
namespace {

TEST(Error, CarriesDomainCodeTextsAndUnderlyingError) {
  auto transport = Error::make("NSURLErrorDomain", -1009);
  EXPECT_EQ(transport->localized_description(),
            "The operation couldn\u2019t be completed. (NSURLErrorDomain error -1009.)");
  EXPECT_EQ(transport->localized_failure_reason(), std::nullopt);

  auto error = Error::make("Tellmark", 1001,
                           {{kLocalizedDescriptionKey, "API error: 401"},
                            {kLocalizedFailureReasonErrorKey, "Unauthorized"}},
                           transport);
  EXPECT_EQ(error->domain(), "Tellmark");
  EXPECT_EQ(error->code(), 1001);
  EXPECT_EQ(error->localized_description(), "API error: 401");
  EXPECT_EQ(error->localized_failure_reason(), "Unauthorized");
  EXPECT_EQ(error->underlying_error(), transport);

  // A description that is not text falls back to the generic one.
  Error odd("D", 3, {{kLocalizedDescriptionKey, 5}});
  EXPECT_EQ(odd.localized_description(), "The operation couldn\u2019t be completed. (D error 3.)");
}

}  // namespace
}  // namespace pavonar::foundation
