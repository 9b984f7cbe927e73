#pragma once
// A scroll view: shows a part of a larger content area and moves over it.
//
// Two ways to fill it: subviews placed by frame inside the content size (a pager of slides
// side by side), or one document view (a stack of rows) that takes the visible width and
// scrolls vertically when it is taller. With paging on, the user moves by whole pages of
// the visible width: Left/Right, Page Up/Down, the wheel, or a drag that ends on the nearest
// page. With scrolling off, the user cannot move it; code still can. The delegate hears of
// every change of the offset, by the user or by code.

#include <memory>

#include "platform/ui/view.h"

class QScrollArea;
class QVariantAnimation;

namespace pavonar::ui {

class ScrollView;

class ScrollViewDelegate {
 public:
  virtual ~ScrollViewDelegate() = default;
  virtual void scrollViewDidScroll(ScrollView& scrollView) { (void)scrollView; }
};

class ScrollView : public View {
 public:
  ScrollView();
  ~ScrollView() override;

  // In the document mode, the document's size.
  Size content_size() const;
  void set_content_size(Size size);
  Point content_offset() const { return offset_; }
  // Clamped to the content; animated moves take a moment unless animations are off.
  void set_content_offset(Point offset, bool animated = false);
  // Moves the least that shows `rect` (in content coordinates).
  void scroll_rect_to_visible(const Rect& rect, bool animated);

  bool is_paging_enabled() const { return paging_; }
  void set_paging_enabled(bool enabled);
  bool is_scroll_enabled() const { return scroll_enabled_; }
  void set_scroll_enabled(bool enabled);

  std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }
  void set_delegate(std::weak_ptr<ScrollViewDelegate> delegate) { delegate_ = std::move(delegate); }

  // The document mode: `view` fills the visible width; the content size follows it (the
  // height its wrapped texts need at that width included).
  void set_document_view(const ViewPtr& view);

  // Fills the visible part as well (the fills Qt gives the visible part and the content
  // would cover the view's).
  void set_background_color(std::optional<Color> color) override;

  // The width a vertical scroll bar takes from the visible part.
  static double scroll_bar_width();

  // What the user's paging does: one page to the right (+1) or left (-1).
  void page_by(int pages);

 protected:
  QWidget* subview_parent() const override;

 private:
  class InputWatch;
  class DocumentWatch;
  QScrollArea* area() const;
  Point max_offset() const;
  void apply_offset(Point offset);
  void offset_changed_by_qt();
  void end_drag(double dx);

  QWidget* content_;
  InputWatch* input_watch_;
  DocumentWatch* document_watch_ = nullptr;
  Size content_size_;
  Point offset_;
  bool paging_ = false;
  bool scroll_enabled_ = true;
  bool applying_ = false;
  ViewPtr document_;
  QVariantAnimation* animation_ = nullptr;
  std::weak_ptr<ScrollViewDelegate> delegate_;
};

using ScrollViewPtr = std::shared_ptr<ScrollView>;

}  // namespace pavonar::ui
