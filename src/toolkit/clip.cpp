// Toolkit backend: the clipboard. Text and pictures go through the application's
// clipboard (the system's under a display; the offscreen platform keeps it inside
// the process). Pictures are offered as BMP file bytes ("image/bmp"), which carry a
// device-independent bitmap unchanged, and also as an image for other programs.
#include "toolkit/tk_internal.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace tk {
using namespace detail;

namespace {

const char BMP_MIME[] = "image/bmp";

QClipboard* board() { return app_exists() ? QGuiApplication::clipboard() : nullptr; }

}  // namespace

bool clip_available() { return board() != nullptr; }

bool clip_get_text(std::string* out) {
  out->clear();
  QClipboard* cb = board();
  if (!cb) return false;
  const QMimeData* md = cb->mimeData();
  if (!md || !md->hasText()) return false;
  QString t = md->text();
  out->reserve((size_t)t.size());
  for (QChar c : t) {
    int32_t code = char_code_of(c);
    out->push_back(code < 256 ? (char)code : '?');
  }
  return true;
}

bool clip_put_text(const char* bytes, int len) {
  QClipboard* cb = board();
  if (!cb || len < 0) return false;
  cb->setText(text_from_bytes(bytes, len));
  return true;
}

bool clip_put_bmp(const std::string& bmp) {
  QClipboard* cb = board();
  if (!cb) return false;
  auto* md = new QMimeData;
  QByteArray bytes(bmp.data(), (qsizetype)bmp.size());
  md->setData(BMP_MIME, bytes);
  QImage img;
  if (img.loadFromData(bytes, "BMP")) md->setImageData(img);
  cb->setMimeData(md);   // the clipboard owns md from here
  return true;
}

bool clip_get_bmp(std::string* out) {
  out->clear();
  QClipboard* cb = board();
  const QMimeData* md = cb ? cb->mimeData() : nullptr;
  if (!md || !md->hasFormat(BMP_MIME)) return false;
  QByteArray b = md->data(BMP_MIME);
  out->assign(b.constData(), (size_t)b.size());
  return true;
}

image clip_get_image() {
  QClipboard* cb = board();
  const QMimeData* md = cb ? cb->mimeData() : nullptr;
  if (!md || !md->hasImage()) return nullptr;
  QImage q = qvariant_cast<QImage>(md->imageData());
  if (q.isNull()) return nullptr;
  image im = image_create(q.width(), q.height());
  if (!im) return nullptr;
  QImage rgb = q.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < rgb.height(); ++y)
    memcpy(image_row(im, y), rgb.constScanLine(y), (size_t)rgb.width() * 4);
  return im;
}

void clip_clear() {
  if (QClipboard* cb = board()) cb->clear();
}

}  // namespace tk
