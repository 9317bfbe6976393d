/*
 * Answers reads from Qt's own clipboard data while this process owns the selection, and passes
 * everything else to the wrapped pasteboard. ownData() turns Qt's MIME data into pasteboard
 * contents; ownDataHere() guards it with a thread check for string(), snapshot() and takeString(),
 * which go to the wrapped pasteboard when called off the GUI thread. takeSnapshot() instead moves
 * itself to the GUI thread first.
 */
#include "Platform/Qt/QtAwarePasteboard.hpp"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QThread>

namespace platform {

namespace {

// Formats Qt keeps for itself, and the plain-text ones textContents() writes in every spelling.
bool spelledOtherwise(const QString& format)
{
    // Matching by prefix also catches variants such as "text/plain;charset=utf-8".
    return format.startsWith(QLatin1String("application/x-qt-")) || format.startsWith(QLatin1String("text/plain"));
}

PasteboardRepresentation png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return PasteboardRepresentation::bytes("image/png",
                                           std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

} // namespace

// guiContext_ belongs to the thread that runs this constructor, and takeSnapshot() runs its work
// on that thread.
QtAwarePasteboard::QtAwarePasteboard(std::unique_ptr<Pasteboard> selection, Mode mode)
    : selection_(std::move(selection)), mode_(mode), guiContext_(std::make_unique<QObject>())
{
}

// Defined here because the header only forward-declares QObject, and deleting guiContext_ needs
// the full type. As the last member, guiContext_ goes first, dropping queued calls before
// selection_ is destroyed.
QtAwarePasteboard::~QtAwarePasteboard() = default;

std::optional<std::string> QtAwarePasteboard::string()
{
    if (const auto own = ownDataHere()) {
        return plainText(*own);
    }
    return selection_->string();
}

Pasteboard::Contents QtAwarePasteboard::snapshot()
{
    if (auto own = ownDataHere()) {
        return std::move(*own);
    }
    return selection_->snapshot();
}

void QtAwarePasteboard::takeSnapshot(std::function<void(std::optional<Contents>)> done)
{
    // On the GUI thread this runs at once, so `done` may be called before takeSnapshot() returns;
    // from other threads it is queued.
    QMetaObject::invokeMethod(guiContext_.get(), [this, done = std::move(done)]() mutable {
        if (auto own = ownData()) {
            done(std::move(own));
        } else {
            selection_->takeSnapshot(std::move(done));
        }
    });
}

void QtAwarePasteboard::takeString(std::chrono::milliseconds limit,
                                   std::function<void(std::optional<std::string>)> done)
{
    // `limit` plays no part for Qt's own data, which is handed over before this returns.
    if (const auto own = ownDataHere()) {
        done(plainText(*own));
        return;
    }
    selection_->takeString(limit, std::move(done));
}

Pasteboard::ChangeCount QtAwarePasteboard::setString(std::string_view text)
{
    return selection_->setString(text);
}

Pasteboard::ChangeCount QtAwarePasteboard::setContents(Contents contents)
{
    return selection_->setContents(std::move(contents));
}

// Counts are selection_'s own numbering, so the methods below hand them back to it unchanged.
Pasteboard::ChangeCount QtAwarePasteboard::changeCount() const
{
    return selection_->changeCount();
}

std::uint64_t QtAwarePasteboard::readCount(ChangeCount count) const
{
    return selection_->readCount(count);
}

void QtAwarePasteboard::whenRead(ChangeCount count, std::uint64_t readsSoFar, std::function<void()> callback)
{
    selection_->whenRead(count, readsSoFar, std::move(callback));
}

bool QtAwarePasteboard::takenByFocusedApplicationSince(ChangeCount count) const
{
    return selection_->takenByFocusedApplicationSince(count);
}

bool QtAwarePasteboard::leftWithoutOwner(ChangeCount count) const
{
    return selection_->leftWithoutOwner(count);
}

std::optional<SelectionClaim> QtAwarePasteboard::claim(ChangeCount count) const
{
    return selection_->claim(count);
}

void QtAwarePasteboard::catchUp(std::function<void()> done)
{
    selection_->catchUp(std::move(done));
}

std::optional<Pasteboard::Contents> QtAwarePasteboard::ownData() const
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    const bool owned = mode_ == Mode::clipboard ? clipboard->ownsClipboard() : clipboard->ownsSelection();
    if (!owned) {
        return std::nullopt;
    }
    const QMimeData* data =
        clipboard->mimeData(mode_ == Mode::clipboard ? QClipboard::Clipboard : QClipboard::Selection);
    if (data == nullptr) {
        // Empty contents, not none: none would send the caller to selection_, although this
        // process is the owner.
        return Contents{};
    }
    Contents contents;
    // Text must come first, since this assignment replaces the whole list while the later steps
    // append to it.
    if (data->hasText()) {
        contents = textContents(data->text().toStdString());
    }
    if (data->hasImage()) {
        contents.push_back(png(qvariant_cast<QImage>(data->imageData())));
    }
    // Copies the remaining formats as raw bytes: of "text/plain" and "text/html", only "text/html"
    // is added here.
    for (const QString& format : data->formats()) {
        if (!spelledOtherwise(format) && format != QLatin1String("image/png")) {
            const QByteArray bytes = data->data(format);
            contents.push_back(PasteboardRepresentation::bytes(
                format.toStdString(), std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
        }
    }
    return contents;
}

std::optional<Pasteboard::Contents> QtAwarePasteboard::ownDataHere() const
{
    const QCoreApplication* application = QCoreApplication::instance();
    // QClipboard may only be used on the GUI thread and needs an application object. None makes
    // the caller fall back to selection_.
    if (application == nullptr || QThread::currentThread() != application->thread()) {
        return std::nullopt;
    }
    return ownData();
}

} // namespace platform
