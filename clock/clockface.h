#pragma once

#include <QDate>
#include <QGlyphRun>
#include <QHash>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QRawFont>
#include <QString>
#include <QTime>

#include <functional>
#include <map>
#include <optional>

// What the clock face shows, as values: the date and time texts and the cat's next pose; and
// the labels that show them at little cost on every tick.
namespace tamu::clock {

// Style 1: the locale's short date; 3: "9月23日"; 2 and every other value: "SEP 23,'97".
QString dateText(qint16 dateStyle, QDate date, const QLocale& locale);

enum class CatFrame { A, B, C };

struct CatStep {
    std::optional<CatFrame> frame; // nothing: the cat stands still
    qint16 nextPhase = 1;
};

// Phases 1, 2, 3, 4 show B, A, C, A and lead to 2, 3, 4, 1; any other phase stays as it is.
CatStep catStep(qint16 phase);

// The font stretch (percent) at which a text fits room: 100 when it fits as it is; else a first
// guess in proportion to the room, then one percent narrower at a time while it is too wide,
// but not under 50. widthAt measures the text at a stretch.
int fittedStretch(qreal room, const std::function<qreal(int stretch)>& widthAt);

// A text label that draws its one line from glyphs looked up once per character and the pair
// kerning read once per pair, and measures it from their advances, instead of shaping the text
// at every change. It draws exactly what QLabel draws; a text it cannot take apart so (a glyph
// from a fallback font, characters the font joins or moves by context, rich text) is drawn by
// QLabel.
class FaceText : public QLabel {
public:
    explicit FaceText(QWidget* parent);

    // Shows text condensed just enough to fit room pixels.
    void setFittedText(const QString& text, qreal room);

    // Test hook: whether the last paint drew the text from glyphs rather than through QLabel.
    bool paintedFromGlyphs() const { return m_paintedFromGlyphs; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Glyph {
        char16_t c = 0;
        quint32 index = 0;
        qreal advance = 0;
        int font = -1; // into Glyphs::fonts; -1: the character cannot be drawn alone
    };
    struct Glyphs {
        QList<QRawFont> fonts;
        QHash<char16_t, Glyph> byChar;
        // (first << 16 | second): how far the first moves the second beyond its advance;
        // nothing when the pair is not drawn as the two glyphs alone
        QHash<quint32, std::optional<qreal>> kern;
    };

    Glyphs& glyphsFor(const QFont& font);
    Glyph glyph(Glyphs& glyphs, const QFont& font, char16_t c);
    void learnPairs(Glyphs& glyphs, const QFont& font, const QString& line);
    std::optional<qreal> pairKern(Glyphs& glyphs, const QFont& font, char16_t first,
                                  char16_t second);
    // The text's glyphs from the origin of its line; nothing when QLabel must draw it.
    std::optional<QGlyphRun> glyphRun(const QString& text, const QFont& font, qreal* width);

    std::map<QFont, Glyphs> m_byFont; // the label's font at each stretch it was given
    // The stretch fitted last, for (room, width at 100 %) with m_fittedFont at 100 %.
    QFont m_fittedFont;
    std::pair<qreal, qreal> m_fittedFor{-1, -1};
    int m_fittedStretch = 100;
    bool m_paintedFromGlyphs = false; // for the test hook alone
};

// The cat: a framed picture label that draws each picture it shows, with its frame, once and
// then copies that.
class CatView : public QLabel {
public:
    explicit CatView(QWidget* parent);

    // Test hook: how many pictures were drawn with their frame since the last change of look.
    qsizetype drawnPictures() const { return m_drawn.size(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QHash<qint64, QPixmap> m_drawn; // by the picture's cache key
};

} // namespace tamu::clock
