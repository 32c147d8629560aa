// Icons of the program's resources: each icon group is read once from its
// .ico file and shared, as LoadIcon's icons are.
#include <QBuffer>
#include <QImageReader>
#include <map>

#include "afx/app.h"
#include "afx/resources.h"
#include "window.h"

// Turns an icon id into a set of decoded images and picks or scales one of them for drawing.
// LoadIconA decodes the resource's .ico bytes on the first request and keeps the result in a map,
// so later calls return the same handle, which callers must not delete. When drawing, imageFor
// returns an image of the exact width, or else scales the widest one: from 16 and 48, a request
// for 32 shrinks the 48.
QImage HICON__::imageFor(int size) const {
    const QImage* best = nullptr;
    for (const QImage& image : images) {
        if (image.width() == size) return image;
        if (best == nullptr || image.width() > best->width()) best = &image;
    }
    if (best == nullptr) return QImage();
    return best->scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
    // The name must carry an integer id in the pointer's value; a real string pointer is refused.
    if (instance != AfxGetInstanceHandle() || !IS_INTRESOURCE(name)) return nullptr;
    const UINT id = static_cast<UINT>(reinterpret_cast<UINT_PTR>(name));
    static auto* loaded = new std::map<UINT, HICON>;
    if (auto it = loaded->find(id); it != loaded->end()) return it->second;

    const afx::IconResource* resource = afx::FindIcon(id);
    if (resource == nullptr) return nullptr;
    QByteArray bytes(reinterpret_cast<const char*>(resource->file.data()),
                     static_cast<qsizetype>(resource->file.size()));
    // The reader pulls from this buffer and the buffer from `bytes`, so both must outlive the
    // loop.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    auto* icon = new HICON__;
    for (int i = 0; i < reader.imageCount(); ++i) {
        if (!reader.jumpToImage(i)) break;
        QImage image = reader.read();
        if (!image.isNull()) icon->images.push_back(image);
    }
    // Failures are not entered in the map, so a later call tries again.
    if (icon->images.empty()) {
        delete icon;
        return nullptr;
    }
    (*loaded)[id] = icon;
    return icon;
}
