// The application's five pictures, loaded from the resources folder on first use and kept.
// A picture that cannot be loaded gives a null pixmap and is tried again at the next call.
#pragma once

#include <QPixmap>

namespace pictures {

QPixmap greencheck_small();
QPixmap redcross_small();
QPixmap yellowcross_small();
QPixmap rajput();
QPixmap paypal();

// Tests: forget the loaded pictures.
void clearCache();

} // namespace pictures
