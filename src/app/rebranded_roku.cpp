/*
 * Lower-cases both names and tests them against fixed rules, some comparing the whole model and
 * others looking for a part, so the model "Sky" matches by itself while the model "Skyline" does
 * not.
 */
#include "app/rebranded_roku.h"

#include <QString>

namespace pavonar::app {
namespace {

std::string lower(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

bool isRebrandedRoku(const std::string& modelName, const std::string& friendlyName) {
  const std::string model = lower(modelName);
  const std::string name = lower(friendlyName);
  return model == "now tv" || contains(name, "now tv") || model == "tvolution" || contains(model, "telstra") ||
         contains(name, "telstra") || model == "sky" || contains(name, "sky ticket");
}

}  // namespace pavonar::app
