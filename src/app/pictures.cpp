/*
 * The getters share one static table: each reads its entry by fixed index through load, which
 * fills the entry's pixmap once.
 */
#include "app/pictures.h"

#include "platform/folders.h"

namespace pictures {
namespace {

struct Cached {
    const char* file;
    QPixmap pic;
};

// Made on first use: a QPixmap cannot exist before the application object.
Cached* cache()
{
    static Cached pictures[] = {
        {"greencheck_small.png", {}}, {"redcross_small.png", {}}, {"yellowcross_small.png", {}},
        {"rajput.png", {}},           {"paypal.png", {}},
    };
    return pictures;
}

QPixmap load(Cached& cached)
{
    // A null pixmap, whether never loaded or failed, sends the load through again.
    if (!cached.pic.isNull())
        return cached.pic;
    const platform::FileRef folder = platform::folders::resources();
    // Without a resources folder nothing is cached.
    if (folder.isNull())
        return {};
    const platform::FileRef file = folder.child(QString::fromLatin1(cached.file));
    QPixmap picture;
    if (!file.isNull() && file.exists() && !file.isFolder())
        picture.load(file.absolutePath());
    // Stored even when null, which keeps the retry open.
    cached.pic = picture;
    return cached.pic;
}

} // namespace

QPixmap greencheck_small() { return load(cache()[0]); }
QPixmap redcross_small() { return load(cache()[1]); }
QPixmap yellowcross_small() { return load(cache()[2]); }
QPixmap rajput() { return load(cache()[3]); }
QPixmap paypal() { return load(cache()[4]); }

void clearCache()
{
    // Five matches the table's entry count; the file names stay.
    for (int i = 0; i < 5; ++i)
        cache()[i].pic = QPixmap();
}

} // namespace pictures
