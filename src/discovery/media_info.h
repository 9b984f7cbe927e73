/*
 * Holds the values that describe a media item and its pictures, both handed around by shared
 * pointer. initWithURL fills the identifying fields, and the setters supply the rest without
 * checking them. An item shares its images with whoever else holds them, so a change to one image
 * shows in each list that contains it. Nothing here locks, so threads that share an object must do
 * so themselves.
 */
#pragma once
// A media item to play and its images.

#include <cstdint>
#include <memory>
#include <vector>

#include "discovery/service_description.h"

namespace pavonar::discovery {

class ImageInfo;
using ImageInfoPtr = std::shared_ptr<ImageInfo>;

class ImageInfo {
 public:
  // The type is kept as a plain integer, so a number outside this list is stored unchanged.
  enum : uint64_t { ImageTypeUnknown = 0, ImageTypeThumb = 1 };
  // An image always has a URL: the default constructor of the platform made none.
  static ImageInfoPtr initWithURL(std::string url, uint64_t type) {
    auto image = std::make_shared<ImageInfo>();
    image->url_ = std::move(url);
    image->type_ = type;
    return image;
  }
  const Text& url() const { return url_; }
  void setUrl(Text value) { url_ = std::move(value); }
  uint64_t type() const { return type_; }
  void setType(uint64_t value) { type_ = value; }
  int64_t width() const { return width_; }
  void setWidth(int64_t value) { width_ = value; }
  int64_t height() const { return height_; }
  void setHeight(int64_t value) { height_ = value; }

 private:
  Text url_;
  uint64_t type_ = ImageTypeUnknown;
  // Both sizes stay 0 until their setters are called.
  int64_t width_ = 0;
  int64_t height_ = 0;
};

class MediaInfo;
using MediaInfoPtr = std::shared_ptr<MediaInfo>;

class MediaInfo {
 public:
  // A media item always has a URL and a MIME type.
  static MediaInfoPtr initWithURL(std::string url, std::string mimeType) {
    auto info = std::make_shared<MediaInfo>();
    info->url_ = std::move(url);
    info->mimeType_ = std::move(mimeType);
    return info;
  }
  // Neither null nor duplicates are filtered: an image added twice is listed twice.
  void addImage(const ImageInfoPtr& image) { images_.push_back(image); }
  // Appends in the given order, so [a] followed by [b, c] becomes [a, b, c] and a stays the icon.
  void addImages(const std::vector<ImageInfoPtr>& images) { images_.insert(images_.end(), images.begin(), images.end()); }

  const Text& description() const { return description_; }
  void setDescription(Text value) { description_ = std::move(value); }
  const Text& url() const { return url_; }
  void setUrl(Text value) { url_ = std::move(value); }
  const Text& mimeType() const { return mimeType_; }
  void setMimeType(Text value) { mimeType_ = std::move(value); }
  const Text& title() const { return title_; }
  void setTitle(Text value) { title_ = std::move(value); }
  double duration() const { return duration_; }
  void setDuration(double value) { duration_ = value; }
  // The first image is the media item's icon.
  const std::vector<ImageInfoPtr>& images() const { return images_; }
  // Replaces the whole list, and with it possibly the icon; an empty list leaves the item without
  // one.
  void setImages(std::vector<ImageInfoPtr> value) { images_ = std::move(value); }

 private:
  Text description_;
  Text url_;
  Text mimeType_;
  Text title_;
  double duration_ = 0;
  std::vector<ImageInfoPtr> images_;
};

}  // namespace pavonar::discovery
