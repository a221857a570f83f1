#pragma once

#include <filesystem>
#include <functional>
#include <string>

class QImage;
class QWidget;

namespace zl::test {

// The test folder's own nibs and reference images.
std::filesystem::path GuiTestData();

// Renders a widget as it is on screen into an image of its size.
QImage Grab(QWidget* widget);

// True when the image matches the reference PNG: the same size, and no more than `maxOffPixels`
// pixels with a channel more than `tolerance` away (anti-aliasing differences). On a mismatch
// the actual image is written to the working folder as <name>.actual.png. A missing reference is
// written from the actual image when ZL_UPDATE_REFERENCES is set.
bool MatchesReference(const QImage& actual, const std::filesystem::path& reference,
                      int tolerance = 24, int maxOffPixels = 40);

// Once the next application-modal window is on screen (in the modal run the caller is about to
// start), calls `act` with it from inside that run.
void WhenModalShows(std::function<void(QWidget* dialog)> act);

// Lets deferred deletions and posted events run.
void ProcessEvents();

}  // namespace zl::test
