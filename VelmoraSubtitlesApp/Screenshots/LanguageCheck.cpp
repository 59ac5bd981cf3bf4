#include "LanguageCheck.hpp"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QString>
#include <QWidget>

#include <algorithm>

namespace velmora::app::screenshots {
namespace {

// A paint engine that draws nothing and keeps the text of each text item.
class TextRecordingEngine final : public QPaintEngine {
public:
    TextRecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    [[nodiscard]] Type type() const override { return QPaintEngine::User; }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    // Each of the two defaults calls the other.
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPath(const QPainterPath&) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override { texts.push_back(item.text()); }

    std::vector<QString> texts;
};

class TextRecorder final : public QPaintDevice {
public:
    explicit TextRecorder(QSize size) : size_(size) {}

    [[nodiscard]] QPaintEngine* paintEngine() const override { return &engine_; }
    [[nodiscard]] std::vector<QString>& texts() { return engine_.texts; }

protected:
    [[nodiscard]] int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return size_.width();
        case PdmHeight: return size_.height();
        case PdmWidthMM: return size_.width() * 254 / 960;
        case PdmHeightMM: return size_.height() * 254 / 960;
        case PdmNumColors: return 0x7fffffff;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize size_;
    mutable TextRecordingEngine engine_;
};

bool hasCyrillic(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.script() == QChar::Script_Cyrillic; });
}

bool isLatinLetter(QChar c) { return c.isLetter() && c.script() == QChar::Script_Latin; }

// Texts every language shows as they stand: Russian named in Russian where
// the language is chosen, and the author's page as its site names itself.
bool keptAsItStands(QStringView text)
{
    static const QStringList kept = {QStringLiteral("Русский"), QStringLiteral("Интерфейс на русском"), QStringLiteral("ВК")};
    return kept.contains(text);
}

// Whether `piece` stands in `text` as whole words: no letter or digit joins
// it on either side (on its right, none is needed when it was cut there).
bool containsAsWords(const QString& text, QStringView piece, bool cutAtEnd)
{
    const auto joins = [&text](qsizetype at) { return at >= 0 && at < text.size() && text[at].isLetterOrNumber(); };
    for (qsizetype at = text.indexOf(piece); at >= 0; at = text.indexOf(piece, at + 1)) {
        if (!joins(at - 1) && (cutAtEnd || !joins(at + piece.size()))) {
            return true;
        }
    }
    return false;
}

// Takes the mark of a text cut at its end off `text`: "…", or "..." where
// the font has no "…" of its own. Whether it had one.
bool takeElision(QString& text)
{
    text = text.trimmed();
    for (const QString& mark : {QStringLiteral("\u2026"), QStringLiteral("...")}) {
        if (text.endsWith(mark)) {
            text.chop(mark.size());
            return true;
        }
    }
    return false;
}

// Whether `drawn` is one of `own` as a line shows it: whole, one wrapped
// line of it, or its beginning cut wherever the width ran out.
bool shownPieceOf(QString drawn, const std::vector<QString>& own)
{
    const bool elided = takeElision(drawn);
    const QString piece = drawn.trimmed();
    return std::ranges::any_of(own, [&](const QString& text) { return containsAsWords(text, piece, elided); });
}

} // namespace

std::vector<std::string> drawnTexts(QWidget& window)
{
    TextRecorder recorder(window.size());
    window.render(&recorder);
    std::vector<std::string> texts;
    for (const QString& text : recorder.texts()) {
        texts.push_back(text.toStdString());
    }
    return texts;
}

std::vector<std::string> russianInEnglish(QWidget& window, const std::vector<std::string>& ownTexts)
{
    std::vector<QString> own;
    for (const std::string& text : ownTexts) {
        if (!text.empty()) {
            own.push_back(QString::fromStdString(text));
        }
    }
    // The longest first, so that a name inside a longer text goes with it.
    std::ranges::sort(own, [](const QString& a, const QString& b) { return a.size() > b.size(); });
    std::vector<std::string> faults;
    for (const std::string& drawn : drawnTexts(window)) {
        QString rest = QString::fromStdString(drawn);
        // Taken whole first: a name replaced inside a cut log line would leave
        // a rest ("Проект « »: 3 клипа") that no own text holds.
        if (!hasCyrillic(rest) || shownPieceOf(rest, own)) {
            continue;
        }
        for (const QString& text : own) {
            rest.replace(text, QStringLiteral(" "));
        }
        const bool elided = takeElision(rest);
        // What is left, cut at Latin letters: each Russian stretch must be a
        // piece of the user's own data (a name cut at a line's end, a word of
        // a subtitle drawn in its colour) or kept as it stands.
        bool russian = false;
        for (qsizetype start = 0; start < rest.size() && !russian;) {
            qsizetype end = start;
            while (end < rest.size() && !isLatinLetter(rest[end])) {
                ++end;
            }
            QStringView stretch = QStringView(rest).mid(start, end - start);
            start = end + 1;
            while (!stretch.isEmpty() && !stretch.front().isLetter()) stretch = stretch.mid(1);
            const bool atTextEnd = end == rest.size();
            while (!stretch.isEmpty() && !stretch.back().isLetter()) stretch.chop(1);
            if (!hasCyrillic(stretch) || keptAsItStands(stretch)) {
                continue;
            }
            russian = std::ranges::none_of(own, [&](const QString& text) { return containsAsWords(text, stretch, elided && atTextEnd); });
        }
        if (russian) {
            faults.push_back("Russian in English: «" + drawn + "»");
        }
    }
    return faults;
}

} // namespace velmora::app::screenshots
